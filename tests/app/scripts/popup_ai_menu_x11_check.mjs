// The popup's AI menu in the real WebKitGTK popup window on a virtual display with openbox, used with the
// real pointer: the auto chord on the GTK test application's selection opens the popup (its answer fails
// at once: no Claude Code on the path), a click on the AI button found through the accessibility tree
// opens the menu, the wheel over the menu scrolls it to its end, and the last item, "Thêm AI hoặc model…",
// lies inside the popup window and, clicked, brings up the main window on the AI settings.
//   node --experimental-websocket popup_ai_menu_x11_check.mjs <tolvenmarch> <tolvenmarch_test_text_app>
//        <tolvenmarch_test_atspi_find>
import { execFileSync } from "node:child_process";
import { startTextApp } from "./text_app.mjs";
import { centreOf, shownButton } from "../../shell/scripts/buttons.mjs";
import { check, connect, startOpenbox, startProgram, until } from "../../shell/scripts/program.mjs";

const [binary, textApp, atspiFind] = process.argv.slice(2);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const xdotool = (...args) => {
  try {
    return execFileSync("xdotool", args.map(String), { encoding: "utf8", timeout: 10000, stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return "";
  }
};
const manage = "Thêm AI hoặc model…";

// The box of the program's control of `role` and `name` when it shows and is enabled, or null.
function controlBox(role, name) {
  try {
    const [x, y, width, height] = execFileSync(atspiFind, ["tolvenmarch", role, name], {
      encoding: "utf8", timeout: 30000, stdio: ["ignore", "pipe", "ignore"],
    }).trim().split(" ").map(Number);
    return { x, y, width, height };
  } catch {
    return null;
  }
}

// The geometry of a window as xdotool reports it: {x, y, width, height}.
function windowBox(id) {
  const out = xdotool("getwindowgeometry", "--shell", id);
  const value = (key) => Number(out.match(new RegExp(`^${key}=(-?\\d+)`, "m"))?.[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

const visibleTolvenmarch = () => xdotool("search", "--onlyvisible", "--name", "^Tolvenmarch$").split("\n").filter(Boolean);

const wm = await startOpenbox();
const app = startTextApp(textApp);
let program;
try {
  const ready = await app.nextLine();
  check(ready.startsWith("ready "), `the text application: ${ready}`);
  const appWindow = ready.split(" ")[1];
  // Without Claude Code on the path the answer fails at once and the popup stays with its error.
  program = startProgram(binary, { PATH: "/usr/bin:/bin" },
                         { args: ["--background"], settings: { onboarded: true, language: "vi", popupTipShown: true, aiProvider: "claude", model: "sonnet" } });
  const port = await program.port;
  const watcher = await connect(port, { token: program.token, label: "popup" });
  await until(() => program.stdout().includes("the popup page is ready"), "the popup page to listen");

  xdotool("windowactivate", "--sync", appWindow);
  check((await app.ask("select-view")) === "ok", "the selection is made");
  const pressed = await app.ask("chord Control_L Alt_L j");
  check(pressed.startsWith("chord ") && !pressed.endsWith(" -1"), `the chord is pressed: ${pressed}`);
  await watcher.waitFor((m) => m.event === "popup:open");
  // The failed answer's panel is drawn once its settings button shows; the popup has its height then.
  await shownButton(atspiFind, "Mở Cài đặt");
  const [popupWindow] = visibleTolvenmarch();
  check(popupWindow, "the popup window is mapped");
  await sleep(300);
  const popup = windowBox(popupWindow);
  const inside = (box) => box && box.y >= popup.y && box.y + box.height <= popup.y + popup.height &&
    box.x >= popup.x && box.x + box.width <= popup.x + popup.width;

  const trigger = centreOf(await shownButton(atspiFind, "AI dịch: Claude Sonnet. Đổi AI (Ctrl+M)"));
  xdotool("mousemove", trigger.x, trigger.y);
  await sleep(100);
  xdotool("click", 1);
  const first = await until(() => controlBox("menuitem", "Sonnet"), "the menu to open with its first choice");
  check(inside(first), `the first choice ${JSON.stringify(first)} lies in the popup ${JSON.stringify(popup)}`);
  const over = centreOf(first);
  xdotool("mousemove", over.x, over.y);
  await sleep(100);
  let last = null;
  for (let turn = 0; turn < 20 && !inside(last); turn++) {
    xdotool("click", 5);
    await sleep(150);
    last = controlBox("menuitem", manage);
  }
  check(inside(last), `"${manage}" ${JSON.stringify(last)} is reached inside the popup ${JSON.stringify(popup)}`);
  const heard = watcher.messages.length;
  const target = centreOf(last);
  xdotool("mousemove", target.x, target.y);
  await sleep(100);
  xdotool("click", 1);
  const opened = await watcher.waitFor((m) => m.event === "ui:open-tab" && watcher.messages.indexOf(m) >= heard);
  check(opened.payload === "settings:ai", `the main window is asked for the AI settings: ${JSON.stringify(opened.payload)}`);
  await until(() => visibleTolvenmarch().some((id) => id !== popupWindow), "the main window to show");
  console.log("popup AI menu x11 check passed");
} catch (error) {
  console.error(error.message, program?.stderr().slice(-4000) ?? "");
  process.exitCode = 1;
} finally {
  program?.child.kill("SIGTERM");
  app.stop();
  wm.kill("SIGTERM");
}
