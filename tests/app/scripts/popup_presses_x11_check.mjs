// How a person's ordinary key use meets the popup road, on a virtual display
// (tests/scripts/virtual_display.sh) with openbox, the real WebKitGTK popup page and a real text
// editor (Mousepad when its path is given, otherwise the GTK test application) holding a selected
// Japanese line; the answer streams from the fake vendor on loopback standing in for Anthropic (its
// key in a private GNOME keyring). The chord Ctrl+Alt+J is pressed through XTest (xdotool) the ways
// hands do:
// - twice, the second press 80 ms and 150 ms after the first (an impatient press, a bouncing key),
//   while the window manager hands the focus to the popup the first press opens;
// - held down for 2 s and for 4 s before it is let go.
// Each time, once both presses' jobs are over, the popup must be the active window showing the
// selected line, and Return pressed in it must put the answer on the clipboard (the page copies the
// translation it shows); no popup:open may carry an error or any other text (such as the program's
// own answer copied out of its popup). A round's presses are timed from the xdotool command that makes
// them, so the gaps are those between the key presses it sends.
//   node --experimental-websocket popup_presses_x11_check.mjs <tolvenmarch> <tolvenmarch_test_fake_vendor>
//        <editor: mousepad or tolvenmarch_test_text_app> [double presses per gap] [holds per length]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { startFakeVendor, useFakeVendor } from "./fake_vendor_setup.mjs";
import { startTextApp } from "./text_app.mjs";
import { check, connect, sleep, startOpenbox, startProgram, until } from "../../shell/scripts/program.mjs";

const [binary, fakeVendor, editor, doublesArg, holdsArg] = process.argv.slice(2);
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

const vendor = startFakeVendor(fakeVendor, `<translation>${answer}</translation>`);
const wm = await startOpenbox();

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
try {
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
  const jobsBegun = /popup: Auto in /g;
  const jobsEnded = /popup: (popup shown at|a newer popup was shown|the popup shows a captured text|no window in front)|popup: Auto in tolvenmarch /g;
  const jobsShown = /popup: popup shown at/g;

  // `then`, when given, acts on the popup once it shows the answer and has the keys.
  const round = async (what, keys, jobs, then) => {
    await selectTheLine();
    const heard = popup.messages.length;
    const begun = count(jobsBegun);
    const ended = count(jobsEnded);
    const shownBefore = count(jobsShown);
    const started = Date.now();
    run("xdotool", keys);
    await until(() => count(jobsBegun) >= begun + jobs, `${what}: ${jobs} capture jobs to begin (the presses heard)`);
    await until(() => count(jobsEnded) >= ended + jobs, `${what}: the capture jobs to end`);
    // The log line of a show may come before its request reaches the watching connection.
    const openings = () => popup.messages.filter((m, i) => i >= heard && m.event === "popup:open").map((m) => m.payload);
    await until(() => openings().length >= count(jobsShown) - shownBefore, `${what}: each shown request to be heard`);
    const opens = openings();
    const wrong = opens.filter((o) => o.error !== null || o.text !== selected);
    check(opens.length > 0, `${what}: a popup opens`);
    check(wrong.length === 0, `${what}: every popup:open carries the selected line: ${JSON.stringify(wrong)}`);
    const last = opens.at(-1);
    // The answer to the request shown last is complete (it is filed then), and the popup has the keys.
    const lastAt = popup.messages.findLastIndex((m, i) => i >= heard && m.event === "popup:open");
    await popup.waitFor((m) => m.event === "history:changed" && popup.messages.indexOf(m) > lastAt);
    const shown = await until(() => {
      const windows = popupWindow().split("\n");
      const active = activeWindow();
      return windows.includes(active) ? active : null;
    }, `${what}: the popup to be the active window`);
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
  for (const gap of [80, 150]) {
    for (let at = 1; at <= doubles; at++) await round(`pressed twice ${gap} ms apart, ${at}`, twice(gap), 2);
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
    await round(`pressed again over the answer and held 1 s, ${at}`,
                ["keydown", "ctrl+alt+j", "sleep", "0.03", "keyup", "ctrl+alt+j"], 1, pressedAgainAndHeld);
  }
  popup.close();
  main.close();
  console.log(`popup presses x11 checks passed (${isMousepad ? "Mousepad" : "the GTK test application"}: ` +
              `${2 * doubles} double presses, ${2 * holds} holds)`);
} catch (error) {
  console.error(error.message, program ? program.stderr() + program.stdout() : "");
  process.exitCode = 1;
} finally {
  program?.child.kill("SIGTERM");
  if (textApp) textApp.stop();
  else editorChild.kill();
  wm.kill();
  vendor.stop();
}
