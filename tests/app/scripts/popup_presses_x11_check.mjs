// How a person's ordinary key use meets the popup road, on a virtual display
// (tests/scripts/virtual_display.sh) with openbox, the real WebKitGTK popup page and a real text
// editor (Mousepad when its path is given, otherwise the GTK test application) holding a selected
// Japanese line; the answer streams from the fake vendor on loopback standing in for Anthropic (its
// key in a private GNOME keyring). The chord Ctrl+Alt+J is pressed through XTest (xdotool) the ways
// hands do:
// - twice, the second press 80 ms and 150 ms after the first (an impatient press, a bouncing key),
//   while the window manager hands the focus to the popup the first press opens;
// - twice 50 ms apart, 20 times: the second press's copy meets the popup taking the keyboard;
// - held down for 2 s and for 4 s before it is let go;
// - pressed again over a shown answer and held 1 s (the popup stays).
// Each time, once both presses' jobs are over, the user's clipboard must be as it was before the
// presses, the popup must be the active window showing the selected line, and Return pressed in it
// must put the answer on the clipboard (the page copies the translation it shows); no popup:open may
// carry an error or any other text (such as the program's own answer copied out of its popup). A
// round's presses are timed from the xdotool command that makes them, so the gaps are those between
// the key presses it sends.
// Then the ways a user leaves a shown answer, each of which hides the popup: a click into the editor,
// Alt+Tab, a new application's window (the GTK test application) and a click on the desktop. A
// press in another window with nothing to copy (the test application's read-only text, nothing
// selected) is answered by a popup:open saying so, while the popup is pinned (Ctrl+P) and right after
// it was left. Last, the review chord and Return held 1 s on its answer: the answer replaces the line,
// no repeat of Return reaches the editor, and once the editor has fetched the answer the user's
// clipboard is back. The editor's text is read as a screen reader reads it (AT-SPI) or from the test
// application's own view, never through the clipboard, which the program's paste is using. The test
// application reads the clipboard 1.5 s after its Ctrl+V, as a slow application on a busy machine does.
// With TOLVENMARCH_TEST_CLIPBOARD_READER naming tests/helpers/clipboard_reader.cpp, all of it runs
// beside that stand-in clipboard manager, which fetches every new clipboard at once and again 300 ms
// later: the paste still waits for the editor's own fetch.
//   node --experimental-websocket popup_presses_x11_check.mjs <tolvenmarch> <tolvenmarch_test_fake_vendor>
//        <editor: mousepad or tolvenmarch_test_text_app> <tolvenmarch_test_text_app>
//        <tolvenmarch_test_atspi_find> [double presses per gap] [holds per length]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { startFakeVendor, useFakeVendor } from "./fake_vendor_setup.mjs";
import { startTextApp } from "./text_app.mjs";
import { check, connect, sleep, startOpenbox, startProgram, until } from "../../shell/scripts/program.mjs";

const [binary, fakeVendor, editor, otherApp, atspiFind, doublesArg, holdsArg] = process.argv.slice(2);
const doubles = Math.max(1, Number(doublesArg ?? 3));
const holds = Math.max(1, Number(holdsArg ?? 1));
const run = (cmd, args, input, env) => {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", timeout: 20000, input, env, stdio: ["pipe", "pipe", "ignore"] });
  } catch {
    return "";
  }
};
const viewText = "日本語のテキストです。\n二行目：選択される部分です\n三行目";
const selected = "二行目：選択される部分です";
const answer = "Xin chào, rất vui được gặp anh.";
const isMousepad = basename(editor) === "mousepad";

// One answer serves both requests: the translation reads its <translation>, the review its <suggestion>.
const vendor = startFakeVendor(fakeVendor, `<translation>${answer}</translation><suggestion>${answer}</suggestion>`);
const wm = await startOpenbox();
const manager = process.env.TOLVENMARCH_TEST_CLIPBOARD_READER ? startTextApp(process.env.TOLVENMARCH_TEST_CLIPBOARD_READER) : null;

// The editor, with settings of its own; Mousepad opens a file holding the text, the test application
// holds it from the start.
const editorHome = mkdtempSync(join(tmpdir(), "tolvenmarch-editor-"));
const file = join(editorHome, "notes.txt");
writeFileSync(file, viewText);
const textApp = isMousepad ? null : startTextApp(editor);
const editorChild = textApp ? textApp.child : spawn(editor, [file], {
  stdio: ["ignore", "ignore", "ignore"],
  env: { ...process.env, HOME: editorHome, XDG_CONFIG_HOME: join(editorHome, "config"), GSETTINGS_BACKEND: "memory" },
});

let program;
let other;
try {
  if (manager) check((await manager.nextLine()) === "ready", "the clipboard manager watches the clipboard");
  let editorWindow;
  if (textApp) {
    const ready = await textApp.nextLine();
    check(ready.startsWith("ready "), `the text application: ${ready}`);
    editorWindow = ready.split(" ")[1];
  } else {
    editorWindow = await until(() => run("xdotool", ["search", "--onlyvisible", "--pid", String(editorChild.pid)])
      .trim().split("\n").filter(Boolean).at(-1), "the editor's window", 60000);
  }
  program = startProgram(binary, { TOLVENMARCH_TEST_API_ANTHROPIC: await vendor.origin },
                         { args: ["--background"], settings: { onboarded: true } });
  const port = await program.port;
  const popup = await connect(port, { token: program.token, label: "popup" });
  const main = await connect(port, { token: program.token, label: "main" });
  const log = () => program.stdout();
  const count = (pattern) => (log().match(pattern) ?? []).length;
  await useFakeVendor(main, vendor);
  await until(() => log().includes("the popup page is ready"), "the popup page to listen");
  // Another application's text on the clipboard (xclip stays behind to serve it, so it is not waited for).
  const clipboardText = () => run("xclip", ["-o", "-selection", "clipboard"]);
  const putOnTheClipboard = async (text) => {
    const xclip = spawn("xclip", ["-selection", "clipboard", "-i"], { stdio: ["pipe", "ignore", "ignore"] });
    xclip.stdin.end(text);
    await until(() => clipboardText() === text, "xclip to hold the clipboard");
  };

  const activeWindow = () => run("xdotool", ["getactivewindow"]).trim();
  const popupWindow = () => run("xdotool", ["search", "--onlyvisible", "--name", "^Tolvenmarch$"]).trim();
  // The editor in front with its second line selected, by its own keys.
  const selectTheLine = async () => {
    run("xdotool", ["windowactivate", "--sync", editorWindow]);
    await until(() => activeWindow() === editorWindow, "the editor to be the active window");
    // Mousepad's line is selected with its own keys; the test application selects it itself.
    if (textApp) check((await textApp.ask("select-view")) === "ok", "the line is selected");
    else run("xdotool", ["key", "ctrl+Home", "Down", "shift+End"]);
  };
  // A job begins with the line naming its action and window, and ends with a shown or dropped
  // request, or stops at once at the program's own window or with none in front.
  const jobsBegun = /popup: (Auto|Review) in /g;
  const jobsEnded = /popup: (popup shown at|a newer popup was shown|the popup shows a captured text|no window in front)|popup: (Auto|Review) in tolvenmarch /g;
  const jobsShown = /popup: popup shown at/g;

  // The popup shown for the presses `keys` once both jobs are over: it shows the selected line and its
  // answer and has the keys. The user's clipboard is as it was before the presses.
  const pressForAnswer = async (what, keys, jobs, chordLine = selected) => {
    await selectTheLine();
    await putOnTheClipboard(`${what}: the user's own`);
    const heard = popup.messages.length;
    const begun = count(jobsBegun);
    const ended = count(jobsEnded);
    const shownBefore = count(jobsShown);
    run("xdotool", keys);
    await until(() => count(jobsBegun) >= begun + jobs, `${what}: ${jobs} capture jobs to begin (the presses heard)`);
    await until(() => count(jobsEnded) >= ended + jobs, `${what}: the capture jobs to end`);
    // The log line of a show may come before its request reaches the watching connection.
    const openings = () => popup.messages.filter((m, i) => i >= heard && m.event === "popup:open").map((m) => m.payload);
    await until(() => openings().length >= count(jobsShown) - shownBefore, `${what}: each shown request to be heard`);
    const opens = openings();
    const wrong = opens.filter((o) => o.error !== null || o.text !== chordLine);
    check(opens.length > 0, `${what}: a popup opens`);
    check(wrong.length === 0, `${what}: every popup:open carries the selected line: ${JSON.stringify(wrong)}`);
    const kept = clipboardText();
    check(kept === `${what}: the user's own`, `${what}: the user's clipboard is as it was: ${JSON.stringify(kept)}`);
    // The answer to the request shown last is complete (it is filed then), and the popup has the keys.
    const lastAt = popup.messages.findLastIndex((m, i) => i >= heard && m.event === "popup:open");
    await popup.waitFor((m) => m.event === "history:changed" && popup.messages.indexOf(m) > lastAt);
    const shown = await until(() => {
      const windows = popupWindow().split("\n");
      const active = activeWindow();
      return windows.includes(active) ? active : null;
    }, `${what}: the popup to be the active window`);
    return { shown, openings, opens };
  };

  // `then`, when given, acts on the popup once it shows the answer and has the keys.
  const round = async (what, keys, jobs, then) => {
    const started = Date.now();
    const { shown, openings, opens } = await pressForAnswer(what, keys, jobs);
    if (then) await then(shown);
    await putOnTheClipboard("user's own");
    for (let press = 0; press < 5 && clipboardText() !== answer; press++) {
      if (activeWindow() === shown) run("xdotool", ["key", "Return"]);
      for (let i = 0; i < 20 && clipboardText() !== answer; i++) await sleep(100);
    }
    check(clipboardText() === answer, `${what}: Return in the popup copies the answer it shows`);
    check(openings().length === opens.length, `${what}: no request came after the jobs ended`);
    await until(() => popupWindow() === "", `${what}: the popup to be hidden after the copy`);
    console.log(`${what}: ${opens.length} popup:open, ${Date.now() - started} ms`);
  };

  // Twice, the second press of J `gap` ms after the first; each press holds J 30 ms.
  const twice = (gap) => ["keydown", "ctrl+alt+j", "sleep", "0.03", "keyup", "ctrl+alt+j", "sleep", String((gap - 30) / 1000),
                          "keydown", "ctrl+alt+j", "sleep", "0.03", "keyup", "ctrl+alt+j"];
  const once = ["keydown", "ctrl+alt+j", "sleep", "0.03", "keyup", "ctrl+alt+j"];
  for (const [gap, times] of [[50, 20], [80, doubles], [150, doubles]]) {
    for (let at = 1; at <= times; at++) await round(`pressed twice ${gap} ms apart, ${at}`, twice(gap), 2);
  }
  for (const seconds of [2, 4]) {
    for (let at = 1; at <= holds; at++) {
      const waited = count(/keys waited \d+ ms for a held key/g);
      await round(`held ${seconds} s, ${at}`, ["keydown", "ctrl+alt+j", "sleep", String(seconds), "keyup", "ctrl+alt+j"], 1);
      check(count(/keys waited \d+ ms for a held key/g) > waited, "the copy waited for the held chord to be let go");
    }
  }
  // The chord pressed again over the answer and held: while J is down its grab has the keyboard,
  // which the popup must not take for a loss of the focus (it hides then, and the answer is gone).
  const pressedAgainAndHeld = async (shown) => {
    const begun = count(jobsBegun);
    const ended = count(jobsEnded);
    run("xdotool", ["keydown", "ctrl+alt+j", "sleep", "1", "keyup", "ctrl+alt+j"]);
    await until(() => count(jobsBegun) > begun && count(jobsEnded) > ended, "the press over the popup to be heard");
    // Past the time the page gives a lost focus before it hides the popup.
    await sleep(600);
    check(popupWindow() !== "" && activeWindow() === shown, "the popup stays with its answer and the keys after the chord is let go");
  };
  for (let at = 1; at <= holds; at++) {
    await round(`pressed again over the answer and held 1 s, ${at}`, once, 1, pressedAgainAndHeld);
  }

  // Another application, with a read-only text and nothing selected in it.
  other = startTextApp(otherApp);
  const otherReady = await other.nextLine();
  check(otherReady.startsWith("ready "), `the other application: ${otherReady}`);
  const otherWindow = otherReady.split(" ")[1];
  const toTheOther = async () => {
    const said = await other.ask("read-only-view");
    check(said === "ok", `the other application's text is read-only with nothing selected: ${said}`);
    run("xdotool", ["windowactivate", "--sync", otherWindow]);
    await until(() => activeWindow() === otherWindow, "the other application to be the active window");
  };
  await toTheOther();

  const geometry = (window) => {
    const out = run("xdotool", ["getwindowgeometry", "--shell", window]);
    const value = (name) => Number(out.match(new RegExp(`^${name}=(-?\\d+)`, "m"))?.[1]);
    return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
  };
  const inside = (point, box) => point.x >= box.x && point.x < box.x + box.width && point.y >= box.y && point.y < box.y + box.height;
  // The window under a screen point, as the pointer finds it there.
  const windowAt = async (x, y) => {
    run("xdotool", ["mousemove", String(x), String(y)]);
    return until(() => {
      const at = run("xdotool", ["getmouselocation", "--shell"]);
      return Number(at.match(/^X=(\d+)/m)?.[1]) === x && Number(at.match(/^Y=(\d+)/m)?.[1]) === y &&
        (at.match(/^WINDOW=(\d+)/m)?.[1] ?? "none");
    }, `the pointer to be at ${x}, ${y}`);
  };
  const root = String(Number(run("xwininfo", ["-root"]).match(/Window id: (0x[0-9a-f]+)/)?.[1]));
  // A point of the editor that the popup does not cover.
  const editorPoint = (shown) => {
    const box = geometry(editorWindow);
    const cover = geometry(shown);
    const points = [[0.5, 0.9], [0.1, 0.9], [0.9, 0.9], [0.1, 0.5], [0.9, 0.5], [0.5, 0.5], [0.1, 0.2], [0.9, 0.2]]
      .map(([fx, fy]) => ({ x: Math.round(box.x + fx * box.width), y: Math.round(box.y + fy * box.height) }));
    const point = points.find((p) => !inside(p, cover));
    check(point, `a point of the editor ${JSON.stringify(box)} outside the popup ${JSON.stringify(cover)}`);
    return point;
  };
  // A point of the desktop that no window covers.
  const desktopPoint = async () => {
    const screen = run("xdotool", ["getdisplaygeometry"]).trim().split(" ").map(Number);
    const points = [[0.98, 0.98], [0.02, 0.98], [0.98, 0.02], [0.5, 0.98], [0.98, 0.5]]
      .map(([fx, fy]) => ({ x: Math.round(fx * screen[0]), y: Math.round(fy * screen[1]) }));
    for (const point of points) {
      const under = await windowAt(point.x, point.y);
      if (under === root || under === "none") return point;
    }
    check(false, "a point of the desktop with no window on it");
  };
  const click = (point) => run("xdotool", ["mousemove", String(point.x), String(point.y), "sleep", "0.1", "click", "1"]);
  const leaveWays = [
    ["a click into the editor", async (shown) => click(editorPoint(shown))],
    ["Alt+Tab", async () => run("xdotool", ["key", "alt+Tab"])],
    ["a new application's window", async () => {
      const fresh = startTextApp(otherApp);
      try {
        const ready = await fresh.nextLine();
        check(ready.startsWith("ready "), `the new application: ${ready}`);
        await until(() => !popupWindow(), "the popup to go when the new application's window comes");
      } finally {
        fresh.stop();
      }
    }],
    ["a click on the desktop", async () => click(await desktopPoint())],
  ];
  for (const [way, leave] of leaveWays) {
    const { shown } = await pressForAnswer(`left by ${way}`, once, 1);
    const started = Date.now();
    await leave(shown);
    await until(() => popupWindow() === "", `the popup to go when left by ${way}`, 10000);
    console.log(`left by ${way}: the popup went within ${Date.now() - started} ms`);
  }

  // A press in another window with nothing to copy is answered, while the popup is pinned and right
  // after it was left.
  const answeredElsewhere = async (what, prepare) => {
    const { shown } = await pressForAnswer(what, once, 1);
    await prepare(shown);
    const heard = popup.messages.length;
    const dropped = count(/is dropped/g);
    await toTheOther();
    run("xdotool", once);
    const open = await popup.waitFor((m) => m.event === "popup:open" && popup.messages.indexOf(m) >= heard);
    check(open.payload.error === "no_selection", `${what}: the press is answered: ${JSON.stringify(open.payload)}`);
    // The page closes a popup that says nothing was selected by itself.
    await until(() => popupWindow() === "", `${what}: the popup to go after saying nothing was selected`, 15000);
    check(count(/is dropped/g) === dropped, `${what}: no request was dropped`);
  };
  await answeredElsewhere("a pinned popup", async (shown) => {
    run("xdotool", ["key", "ctrl+p"]);
    await sleep(300);
    check(activeWindow() === shown, "the popup is pinned with the keys");
  });
  await answeredElsewhere("a popup just left", async () => {});

  // Return held 1 s on the review's answer: it replaces the line, with no repeat of Return before it;
  // once the editor has fetched it, the user's clipboard is back.
  const reviewChord = ["keydown", "ctrl+alt+c", "sleep", "0.03", "keyup", "ctrl+alt+c"];
  const { shown: reviewing } = await pressForAnswer("the review", reviewChord, 1);
  const pastesEnded = /capture: (the target fetched the pasted text|the target did not fetch the pasted text|the pasted text gave way|the clipboard was replaced while the pasted text waited)/g;
  const pastes = count(pastesEnded);
  const othersFetches = count(/which is not the target's application/g);
  if (textApp) check((await textApp.ask("late-paste 1500")) === "ok", "the editor reads the clipboard 1.5 s after its Ctrl+V");
  run("xdotool", ["keydown", "Return", "sleep", "1", "keyup", "Return"]);
  const want = `日本語のテキストです。\n${answer}\n三行目`;
  // The editor's text without a key or the clipboard: the test application's view, or Mousepad's
  // document as a screen reader reads it.
  const documentText = async () => {
    const hex = textApp ? (await textApp.ask("view")).slice(5) : run(atspiFind, [basename(editor), "editable"]).trim();
    return Buffer.from(hex, "hex").toString("utf8");
  };
  let text = "";
  await until(async () => (text = await documentText()).includes(answer), "the answer to be pasted into the editor");
  await until(() => count(pastesEnded) > pastes, "the paste to end");
  const ended = log().match(pastesEnded).at(-1);
  check(ended.includes("the target fetched the pasted text"), `the editor fetched the answer: ${ended}`);
  if (manager) check(count(/which is not the target's application/g) > othersFetches, "the clipboard manager fetched the answer while it waited");
  // The restore follows the fetch's log line.
  await until(() => clipboardText() === "the review: the user's own", "the user's clipboard to be back after the paste");
  text = await documentText();
  check(text === want, `Return held on the answer: the editor holds ${JSON.stringify(text)}`);
  check(activeWindow() === editorWindow, "the editor has the keys after the paste");
  check(popupWindow() === "" && reviewing !== "", "the popup is gone after the paste");
  popup.close();
  main.close();
  console.log(`popup presses x11 checks passed (${isMousepad ? "Mousepad" : "the GTK test application"}` +
              `${manager ? " beside a clipboard manager" : ""}: ` +
              `${20 + 2 * doubles} double presses, ${2 * holds} holds, four ways out, two answered presses, Return held)`);
} catch (error) {
  console.error(error.message, program ? program.stderr() + program.stdout() : "");
  process.exitCode = 1;
} finally {
  program?.child.kill("SIGTERM");
  if (textApp) textApp.stop();
  else editorChild.kill();
  other?.stop();
  manager?.stop();
  wm.kill();
  vendor.stop();
}
