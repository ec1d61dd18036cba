// A logout's SIGTERM while the review's answer waits on the clipboard for a slow application, on a
// virtual display (tests/scripts/virtual_display.sh) with openbox, the GTK test application, the
// tests' own clipboard manager (tests/helpers/clipboard_manager.cpp) and the real popup page: the
// application reads the clipboard 4 s after its Ctrl+V; the program gets SIGTERM about a second
// after the paste's Ctrl+V. It puts the user's clipboard back first (its log says so), hands it to the
// clipboard manager, and ends with status 0; after the end the manager serves the user's own text,
// and the application's late read gets that text, never the answer.
//   node --experimental-websocket end_paste_x11_check.mjs <tolvenmarch> <tolvenmarch_test_text_app>
//        <tolvenmarch_test_fake_vendor> <tolvenmarch_test_clipboard_manager>
import { execFileSync, spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { startFakeVendor, useFakeVendor } from "./fake_vendor_setup.mjs";
import { startTextApp } from "./text_app.mjs";
import { check, connect, sleep, startOpenbox, startProgram, until } from "../../shell/scripts/program.mjs";

const [binary, textApp, fakeVendor, managerBinary] = process.argv.slice(2);
const run = (cmd, args, input) => {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", timeout: 10000, input, stdio: ["pipe", "pipe", "ignore"] });
  } catch {
    return "";
  }
};
const fromHex = (hex) => (hex === "-" ? "" : Buffer.from(hex, "hex").toString("utf8"));
const answer = "Xin chào, rất vui được gặp anh.";
const users = "user's own";

// The clipboard manager, its output lines kept in order.
function startManager() {
  const child = spawn(managerBinary, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (line) => lines.push(line));
  return { child, lines, stop: () => { child.stdin.end(); child.kill(); } };
}

const vendor = startFakeVendor(fakeVendor, `<translation>${answer}</translation><suggestion>${answer}</suggestion>`);
const wm = await startOpenbox();
const app = startTextApp(textApp);
const manager = startManager();
const { nextLine, ask } = app;

let program;
try {
  const ready = await nextLine();
  check(ready.startsWith("ready "), `the text application: ${ready}`);
  const appWindow = ready.split(" ")[1];
  await until(() => manager.lines.includes("ready"), "the clipboard manager to own CLIPBOARD_MANAGER");

  program = startProgram(binary, { TOLVENMARCH_TEST_API_ANTHROPIC: await vendor.origin },
                         { args: ["--background"], settings: { onboarded: true } });
  const exited = new Promise((resolve) => program.child.on("exit", (code, signal) => resolve({ code, signal })));
  const port = await program.port;
  const popup = await connect(port, { token: program.token, label: "popup" });
  const main = await connect(port, { token: program.token, label: "main" });
  const log = () => program.stdout();
  await useFakeVendor(main, vendor);
  await until(() => log().includes("the popup page is ready"), "the popup page to listen");

  run("xclip", ["-selection", "clipboard", "-i"], users);
  const activeWindow = () => run("xdotool", ["getactivewindow"]).trim();
  run("xdotool", ["windowactivate", "--sync", appWindow]);
  check((await ask("select-view")) === "ok", "the selection is made");
  await until(() => activeWindow() === appWindow, "the text application to be the active window");

  // The review of the selection; Return pastes its answer, which the application reads 4 s later.
  const before = popup.messages.length;
  const pressed = await ask("chord Control_L Alt_L c");
  check(pressed.startsWith("chord ") && !pressed.endsWith(" -1"), `the review chord is pressed: ${pressed}`);
  await popup.waitFor((m) => m.event === "popup:open" && popup.messages.indexOf(m) >= before);
  await popup.waitFor((m) => m.event === "history:changed" && popup.messages.indexOf(m) >= before);
  const reviewing = await until(() => {
    const shown = run("xdotool", ["search", "--onlyvisible", "--name", "^Tolvenmarch$"]).trim();
    const active = activeWindow();
    return shown !== "" && shown.split("\n").includes(active) ? active : null;
  }, "the popup to be the active window");
  check((await ask("late-paste 4000")) === "ok", "the application reads the clipboard 4 s after its Ctrl+V");
  const frontLines = () => (log().match(/the target window is in front with the keyboard/g) ?? []).length;
  const fronts = frontLines();
  // Return before the page is ready for it does nothing: it is pressed again then, while the popup
  // still has the keyboard. Ctrl+V follows the target's coming to the front at once; nothing here
  // reads the clipboard, which would count as the application's read.
  for (let press = 0; press < 5 && frontLines() === fronts && activeWindow() === reviewing; press++) {
    check((await ask("chord Return")).startsWith("chord "), "Return is pressed");
    for (let i = 0; i < 20 && frontLines() === fronts; i++) await sleep(100);
  }
  await until(() => frontLines() > fronts, "the paste to bring the application to the front");
  await sleep(1000);
  check(!log().includes("the target fetched the pasted text"), "the application has not read the answer yet");
  program.child.kill("SIGTERM");
  const { code, signal } = await Promise.race([exited, sleep(60000).then(() => ({ code: "still running", signal: null }))]);
  check(code === 0 && signal === null, `the program ended with status ${code} (signal ${signal})`);
  check(log().includes("SIGTERM: ending as the tray's Quit does"), "the log names the signal");
  check(log().includes("the program is ending: the user's clipboard was put back before the target fetched the pasted text"),
        "the log says the user's clipboard was put back");
  check(log().includes("the clipboard was handed to the desktop's clipboard manager"), "the log says the clipboard was handed over");

  const saved = manager.lines.filter((line) => line.startsWith("saved "));
  check(saved.length === 1 && fromHex(saved[0].split(" ")[2]) === users,
        `the manager took the user's own text: ${JSON.stringify(saved)}`);
  manager.child.stdin.write("held\n");
  await until(() => manager.lines.some((line) => line.startsWith("held ")), "the manager to say what it holds");
  const held = fromHex(manager.lines.find((line) => line.startsWith("held ")).split(" ")[1]);
  check(held === users, `the manager holds ${JSON.stringify(held)} after the end`);
  check(run("xclip", ["-o", "-selection", "clipboard"]) === users, "the clipboard holds the user's own text after the end");
  // The application's late read gets what the clipboard holds now: the user's text, in place of the
  // view's selection, where the paste's Ctrl+V went.
  const viewText = async () => fromHex((await ask("view")).slice("view ".length));
  await until(async () => (await viewText()).includes(users), "the application's late read");
  check(!(await viewText()).includes(answer), "the answer never outlived the program");
  popup.close();
  main.close();
  console.log("end paste x11 checks passed");
} catch (error) {
  console.error(error.message, program ? program.stderr() + program.stdout() : "");
  process.exitCode = 1;
} finally {
  program?.child.kill("SIGKILL");
  app.stop();
  manager.stop();
  wm.kill();
  vendor.stop();
}
