// The popup road of the real program on a virtual display (xvfb-run, dbus-run-session) with openbox:
// the GTK test application holds Ctrl+Alt+R (so that hotkey is reported failed) and has Japanese
// text selected; an XTest press of the auto chord (Ctrl+Alt+J) maps the popup window and sends
// popup:open with that text and ja_vi to the popup page (a test-bridge connection as "popup");
// applying pastes into the application and its clipboard comes back. Prints the press-to-open time.
//   node --experimental-websocket popup_x11_check.mjs <tolvenmarch> <tolvenmarch_test_text_app>
import { execFileSync, spawn } from "node:child_process";
import { startTextApp } from "./text_app.mjs";
import { check, connect, startProgram } from "../../shell/scripts/program.mjs";

const [binary, textApp] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = (cmd, args, input) => {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", timeout: 10000, input, stdio: ["pipe", "pipe", "ignore"] });
  } catch {
    return "";
  }
};
const fromHex = (hex) => Buffer.from(hex, "hex").toString("utf8");

const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
const app = startTextApp(textApp);
const { nextLine, ask } = app;

let program;
try {
  for (let i = 0; i < 100 && !run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]).includes("window id"); i++) await sleep(100);
  const ready = await nextLine();
  check(ready.startsWith("ready "), `the text application: ${ready}`);
  const appWindow = ready.split(" ")[1];
  check((await ask("grab r")) === "ok", "the text application holds Ctrl+Alt+R");

  program = startProgram(binary, {}, { args: ["--background"], settings: { onboarded: true } });
  const port = await program.port;
  const popup = await connect(port, { token: program.token, label: "popup" });
  const log = () => program.stdout();
  check(log().includes("could not register Ctrl+Alt+R: the shortcut is taken by another program"),
        `the held chord is reported failed: ${log()}`);
  check(log().includes("hotkeys on: 3 active, 1 failed"), "three hotkeys active, one failed");

  run("xclip", ["-selection", "clipboard", "-i"], "user's own");
  run("xdotool", ["windowactivate", "--sync", appWindow]);
  check((await ask("select-view")) === "ok", "the selection is made");
  await sleep(300);
  const started = performance.now();
  run("xdotool", ["key", "--clearmodifiers", "ctrl+alt+j"]);
  const open = await popup.waitFor((m) => m.event === "popup:open");
  console.log(`hotkey press to popup:open: ${(performance.now() - started).toFixed(1)} ms`);
  check(open.payload.text === "二行目：選択される部分です", `popup:open text: ${JSON.stringify(open.payload)}`);
  check(open.payload.direction === "ja_vi", `popup:open direction: ${open.payload.direction}`);
  let mapped = false;
  for (let i = 0; i < 50 && !mapped; i++) {
    mapped = run("xdotool", ["search", "--onlyvisible", "--name", "^Tolvenmarch$"]).trim() !== "";
    if (!mapped) await sleep(100);
  }
  check(mapped, "the popup window is mapped");

  const applied = await popup.call("popup_apply", { text: "こんばんは" });
  check(applied.ok, `popup_apply: ${JSON.stringify(applied)}`);
  let view = "";
  for (let i = 0; i < 50; i++) {
    view = fromHex((await ask("view")).slice(5));
    if (view.includes("こんばんは")) break;
    await sleep(100);
  }
  check(view === "日本語のテキストです。\nこんばんは\n三行目", `the application's text after the paste: ${JSON.stringify(view)}`);
  let clipboard = "";
  for (let i = 0; i < 50; i++) {
    clipboard = run("xclip", ["-o", "-selection", "clipboard"]);
    if (clipboard === "user's own") break;
    await sleep(100);
  }
  check(clipboard === "user's own", `the application's clipboard is back: ${JSON.stringify(clipboard)}`);
  popup.close();
  console.log("popup x11 checks passed");
} catch (error) {
  console.error(error.message, program ? program.stderr() + program.stdout() : "");
  process.exitCode = 1;
} finally {
  program?.child.kill("SIGTERM");
  app.stop();
  wm.kill();
}
