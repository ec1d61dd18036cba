// The popup road of the real program on a virtual display (tests/scripts/virtual_display.sh) with openbox and
// the real WebKitGTK popup page: the GTK test application holds Ctrl+Alt+R (so that hotkey is reported
// failed) and has Japanese text selected; an XTest press of the auto chord (Ctrl+Alt+J) maps the popup
// window and sends popup:open with that text and ja_vi to the popup page (and to a test-bridge
// connection as "popup" that watches); the page asks for the translation, which streams from the fake
// vendor on loopback standing in for Anthropic (its key in a private GNOME keyring). The popup must
// then be the active window: Return, a real key press into it, copies the translation. The review
// chord (Ctrl+Alt+C) on the same selection opens the review, and Return there pastes the corrected
// text over the selection in the application, whose clipboard comes back.
// The chord is pressed by the text application through XTest, which times the press of J (the key that
// fires the hotkey) on the monotonic clock; xdotool's own start-up is not counted.
// Prints, per run, the press-to-popup:open time, the press to the program's log line for the first
// piece of the answer handed to the page's channel ("first delta sent to the page") and the press to
// the first answer text painted in the popup page (the page's own marks on the system clock, asked for
// with the page event `popup:marks-query`; the press is put on that clock through the offset between
// the two clocks read here), and the review's Return (its press, timed by the text application) to the
// answer shown in the application's text and to the user's clipboard back. Last, the review once
// more with the application moved to another workspace while the popup shows the answer: the window
// manager does not bring it back, so Return sends no key to any window, the answer waits on the
// clipboard and a desktop notice (to the test's notification service, tests/helpers/notice_daemon.cpp)
// says so. With a run count over 1 the road is repeated (the text view is put back after each
// paste) and the last lines give each figure per run ("<what> ms: a b c …") for
// bench/popup_x11_road.sh.
//   node --experimental-websocket popup_x11_check.mjs <tolvenmarch> <tolvenmarch_test_text_app>
//        <tolvenmarch_test_fake_vendor> [runs]
import { execFileSync, spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { startFakeVendor, useFakeVendor } from "./fake_vendor_setup.mjs";
import { startTextApp } from "./text_app.mjs";
import { check, connect, sleep, startOpenbox, startProgram, until } from "../../shell/scripts/program.mjs";

const [binary, textApp, fakeVendor, runsArg] = process.argv.slice(2);
const runs = Math.max(1, Number(runsArg ?? 1));
// The monotonic clock in milliseconds, the one the text application times its key presses on.
const now = () => Number(process.hrtime.bigint()) / 1e6;
const run = (cmd, args, input, env) => {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", timeout: 10000, input, env, stdio: ["pipe", "pipe", "ignore"] });
  } catch {
    return "";
  }
};
const fromHex = (hex) => Buffer.from(hex, "hex").toString("utf8");
const selected = "二行目：選択される部分です";
const answer = "Xin chào, rất vui được gặp anh.";
const firstDelta = /translation \d+: first delta sent to the page/g;
// The system clock in milliseconds with fractions, as the page reads it.
const wallClock = () => performance.timeOrigin + performance.now();

// One answer serves both requests: the translation reads its <translation>, the review its <suggestion>.
const vendor = startFakeVendor(fakeVendor, `<translation>${answer}</translation><suggestion>${answer}</suggestion>`);
const wm = await startOpenbox();
const app = startTextApp(textApp);
const { nextLine, ask } = app;
// The session's notification service: every notice it is asked to show, as [title, body].
const noticeDaemon = spawn(join(dirname(textApp), "tolvenmarch_test_notice_daemon"), [], { stdio: ["pipe", "pipe", "inherit"] });
const notices = [];
let noticesReady = false;
createInterface({ input: noticeDaemon.stdout }).on("line", (line) => {
  if (line === "ready") noticesReady = true;
  const [word, title, body] = line.split(" ");
  if (word === "notice") notices.push([fromHex(title ?? ""), fromHex(body ?? "")]);
});
let bystander;

let program;
try {
  await until(() => noticesReady, "the notification service to hold its name");
  const ready = await nextLine();
  check(ready.startsWith("ready "), `the text application: ${ready}`);
  const appWindow = ready.split(" ")[1];
  check((await ask("grab r")) === "ok", "the text application holds Ctrl+Alt+R");

  program = startProgram(binary, { TOLVENMARCH_TEST_API_ANTHROPIC: await vendor.origin },
                         { args: ["--background"], settings: { onboarded: true } });
  // When each piece of the program's output arrived, to time the log line for the first delta.
  const arrivals = [];
  let seen = "";
  program.child.stdout.on("data", (d) => {
    seen += d;
    const count = (seen.match(firstDelta) ?? []).length;
    while (arrivals.length < count) arrivals.push(now());
  });
  const port = await program.port;
  const popup = await connect(port, { token: program.token, label: "popup" });
  const main = await connect(port, { token: program.token, label: "main" });
  const log = () => program.stdout();
  check(log().includes("could not register Ctrl+Alt+R: the shortcut is taken by another program"),
        `the held chord is reported failed: ${log()}`);
  check(log().includes("hotkeys on: 3 active, 1 failed"), "three hotkeys active, one failed");

  await useFakeVendor(main, vendor);
  await until(() => log().includes("the popup page is ready"), "the popup page to listen");

  run("xclip", ["-selection", "clipboard", "-i"], "user's own");
  const toOpen = [];
  const toDelta = [];
  const toPainted = [];
  const openToPainted = [];
  const returnToPasted = [];
  const returnToClipboardBack = [];
  const pageSteps = { "page: popup:open to translate asked": [], "page: translate asked to first delta": [],
                      "page: first delta to painted": [] };
  const activeWindow = () => run("xdotool", ["getactivewindow"]).trim();
  // Activates the application and selects its Japanese line; returns once it is the active window
  // (the window manager may still be handing the focus over on a loaded machine).
  const selectInTheApplication = async () => {
    run("xdotool", ["windowactivate", "--sync", appWindow]);
    check((await ask("select-view")) === "ok", "the selection is made");
    await until(() => activeWindow() === appWindow, "the text application to be the active window");
  };
  // The popup window, once the window manager has given it the focus.
  const popupIsActive = async (after) => {
    return until(() => {
      const shown = run("xdotool", ["search", "--onlyvisible", "--name", "^Tolvenmarch$"]).trim();
      const active = activeWindow();
      return shown !== "" && shown.split("\n").includes(active) ? active : null;
    }, `the popup to be the active window after ${after}`);
  };
  // Presses Return through XTest, as the user does, while the popup has the focus, until `done`
  // holds. Return before the answer is complete does nothing, so it is pressed again then.
  const pressReturnUntil = async (popupWindow, done, what) => {
    for (let press = 0; press < 5 && activeWindow() === popupWindow; press++) {
      check((await ask("chord Return")).startsWith("chord "), "Return is pressed");
      for (let i = 0; i < 20; i++) {
        if (await done()) return;
        await sleep(100);
      }
    }
    await until(done, what);
  };

  for (let at = 0; at < runs; at++) {
    const last = at === runs - 1;
    await selectInTheApplication();
    const heard = popup.messages.length;
    const deltas = arrivals.length;
    const opening = popup.waitFor((m) => m.event === "popup:open" && popup.messages.indexOf(m) >= heard)
      .then((m) => ({ m, at: now() }));
    const pressed = await ask("chord Control_L Alt_L j");
    check(pressed.startsWith("chord ") && !pressed.endsWith(" -1"), `the chord is pressed: ${pressed}`);
    const started = Number(pressed.slice(6)) / 1000;  // when J went down
    const startedWall = started + (wallClock() - now());
    const { m: open, at: opened } = await opening;
    toOpen.push(opened - started);
    check(open.payload.text === selected, `popup:open text: ${JSON.stringify(open.payload)}`);
    check(open.payload.direction === "ja_vi", `popup:open direction: ${open.payload.direction}`);
    await until(() => arrivals.length > deltas, "the page to ask for the translation and its first delta to be sent");
    toDelta.push(arrivals[deltas] - started);
    // The page's marks of this run, once its first answer text is painted.
    let marks = null;
    for (const end = Date.now() + 30000; Date.now() < end && !(marks?.painted > startedWall);) {
      const heard = popup.messages.length;
      check((await popup.call("shell:emit", { event: "popup:marks-query", payload: null })).ok, "the marks are asked for");
      marks = (await popup.waitFor((m) => m.event === "popup:marks" && popup.messages.indexOf(m) >= heard)).payload;
      if (!(marks?.painted > startedWall)) await sleep(25);
    }
    check(marks?.painted > startedWall, `the page painted the first answer text: ${JSON.stringify(marks)}`);
    toPainted.push(marks.painted - startedWall);
    openToPainted.push(marks.painted - marks.open);
    pageSteps["page: popup:open to translate asked"].push(marks.asked - marks.open);
    pageSteps["page: translate asked to first delta"].push(marks.firstDelta - marks.asked);
    pageSteps["page: first delta to painted"].push(marks.painted - marks.firstDelta);
    console.log(`run ${at + 1}: hotkey press to popup:open ${toOpen.at(-1).toFixed(1)} ms, ` +
                `to the first delta sent to the page ${toDelta.at(-1).toFixed(1)} ms, ` +
                `to the first answer text painted ${toPainted.at(-1).toFixed(1)} ms`);

    // The popup has the keyboard: Return copies the translation of a text the user reads, once the
    // answer is complete (the program files it then).
    await popup.waitFor((m) => m.event === "history:changed" && popup.messages.indexOf(m) >= heard);
    const translating = await popupIsActive("the translate chord");
    await pressReturnUntil(translating, () => run("xclip", ["-o", "-selection", "clipboard"]) === answer,
                           "Return in the popup puts the translation on the clipboard");

    // The review of the same selection: Return pastes the corrected text over it.
    run("xclip", ["-selection", "clipboard", "-i"], "user's own");
    await selectInTheApplication();
    const before = popup.messages.length;
    const reviewPressed = await ask("chord Control_L Alt_L c");
    check(reviewPressed.startsWith("chord ") && !reviewPressed.endsWith(" -1"), `the review chord is pressed: ${reviewPressed}`);
    const review = await popup.waitFor((m) => m.event === "popup:open" && popup.messages.indexOf(m) >= before);
    check(review.payload.text === selected && review.payload.direction === "review_ja" && review.payload.origin === "composer",
          `popup:open for the review: ${JSON.stringify(review.payload)}`);
    // The review's answer is filed once it is complete.
    await popup.waitFor((m) => m.event === "history:changed" && popup.messages.indexOf(m) >= before);
    const reviewing = await popupIsActive("the review chord");
    const want = `日本語のテキストです。\n${answer}\n三行目`;
    let view = "";
    const pasted = async () => (view = fromHex((await ask("view")).slice(5))) === want;
    // One Return, timed, with the text and then the clipboard looked at closely; more presses only
    // when that one found the page not yet ready.
    const returned = await ask("chord Return");
    check(returned.startsWith("chord ") && !returned.endsWith(" -1"), `Return is pressed: ${returned}`);
    const returnedAt = Number(returned.slice(6)) / 1000;
    for (const end = now() + 3000; now() < end && !(await pasted());) await sleep(2);
    if (view === want) returnToPasted.push(now() - returnedAt);
    else await pressReturnUntil(reviewing, pasted, "Return in the review pastes the corrected text over the selection");
    check(view === want, `the application's text after the paste: ${JSON.stringify(view)}`);
    await until(() => run("xclip", ["-o", "-selection", "clipboard"]) === "user's own", "the application's clipboard to be back");
    if (returnToPasted.length === toOpen.length) returnToClipboardBack.push(now() - returnedAt);
    // The next run selects the Japanese line again.
    if (!last) check((await ask("reset-view")) === "ok", "the text view is put back");
    await until(() => run("xdotool", ["search", "--onlyvisible", "--name", "^Tolvenmarch$"]).trim() === "", "the popup to be hidden");
  }
  // Another application's window stays on this workspace, to catch any key that goes astray.
  check(notices.length === 0, `no notice before: ${JSON.stringify(notices)}`);
  bystander = startTextApp(textApp);
  const bystanderReady = await bystander.nextLine();
  check(bystanderReady.startsWith("ready "), `the other application: ${bystanderReady}`);
  const bystanderBefore = [await bystander.ask("entry"), await bystander.ask("view")];
  run("xclip", ["-selection", "clipboard", "-i"], "user's own");
  check((await ask("reset-view")) === "ok", "the text view is put back");
  const viewBefore = await ask("view");
  await selectInTheApplication();
  const before = popup.messages.length;
  check((await ask("chord Control_L Alt_L c")).startsWith("chord "), "the review chord is pressed");
  await popup.waitFor((m) => m.event === "history:changed" && popup.messages.indexOf(m) >= before);
  const reviewing = await popupIsActive("the review chord, before the move");
  run("xdotool", ["set_desktop_for_window", appWindow, "1"]);
  await until(() => run("xdotool", ["get_desktop_for_window", appWindow]).trim() === "1", "the application to be on the second workspace");
  check(run("xdotool", ["get_desktop"]).trim() === "0", "the first workspace is still shown");
  const failedPastes = (log().match(/could not paste: clipboard: the target window is not in front/g) ?? []).length;
  await pressReturnUntil(reviewing, () => notices.length > 0, "a notice after Return");
  check(JSON.stringify(notices) === JSON.stringify([["Chưa dán được", "Văn bản đã có trong clipboard, hãy dán bằng Ctrl+V."]]),
        `the notice says the answer waits on the clipboard: ${JSON.stringify(notices)}`);
  check((log().match(/could not paste: clipboard: the target window is not in front/g) ?? []).length === failedPastes + 1,
        "the paste was not made");
  check(run("xclip", ["-o", "-selection", "clipboard"]) === answer, "the answer is on the clipboard");
  check((await ask("view")) === viewBefore, "the application's text is as it was");
  check(JSON.stringify([await bystander.ask("entry"), await bystander.ask("view")]) === JSON.stringify(bystanderBefore),
        "no key reached the other application");
  check(run("xdotool", ["get_desktop"]).trim() === "0", "the workspace shown did not change");
  popup.close();
  main.close();
  console.log("popup x11 checks passed");
  if (runs > 1) {
    const figures = (values) => values.map((v) => v.toFixed(1)).join(" ");
    console.log(`hotkey press to popup:open ms: ${figures(toOpen)}`);
    console.log(`hotkey press to first delta ms: ${figures(toDelta)}`);
    console.log(`popup:open to first delta ms: ${figures(toDelta.map((v, i) => v - toOpen[i]))}`);
    console.log(`hotkey press to first token painted ms: ${figures(toPainted)}`);
    console.log(`popup:open to first token painted ms: ${figures(toPainted.map((v, i) => v - toOpen[i]))}`);
    console.log(`page: popup:open heard to first token painted ms: ${figures(openToPainted)}`);
    for (const [what, values] of Object.entries(pageSteps)) console.log(`${what} ms: ${figures(values)}`);
    console.log(`review Return to the answer pasted ms: ${figures(returnToPasted)}`);
    console.log(`review Return to the user's clipboard back ms: ${figures(returnToClipboardBack)}`);
  }
} catch (error) {
  console.error(error.message, program ? program.stderr() + program.stdout() : "");
  process.exitCode = 1;
} finally {
  program?.child.kill("SIGTERM");
  app.stop();
  bystander?.stop();
  noticeDaemon.stdin.end();
  noticeDaemon.kill();
  wm.kill();
  vendor.stop();
}
