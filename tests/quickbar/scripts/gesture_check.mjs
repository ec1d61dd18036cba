// The real program on a virtual display with openbox (tests/scripts/virtual_display.sh): a mouse drag made
// with xdotool over the GTK test application's text shows the quick-action bar beside it, and the
// application keeps the focus (_NET_ACTIVE_WINDOW unchanged). Simulated input counts because the
// program runs with TOLVENMARCH_TEST_INJECTED_MOUSE=1. A click on the bar's translate button then
// opens the popup with the selected text, still without taking the focus from the application.
//   node --experimental-websocket gesture_check.mjs <tolvenmarch> <text app> <drags> <atspi find>
// With a number of drags it also prints the time from the mouse release to the bar's event reaching
// the test bridge (median and p95), which includes the 60 ms the program waits for the application's
// selection to settle. Those drags are made by the application itself through XTest, which reports
// when it sent the release, so no process start-up is timed.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { centreOf, shownButton } from "../../shell/scripts/buttons.mjs";
import { check, connect, sleep, startOpenbox, startProgram, until } from "../../shell/scripts/program.mjs";

const [binary, textApp, dragsArg, atspiFind] = process.argv.slice(2);
const drags = Number(dragsArg ?? 1);
const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8", timeout: 10000 }).trim();

const wm = await startOpenbox();
let app = null;
let program = null;
try {
  const home = mkdtempSync(join(tmpdir(), "tolvenmarch-gesture-"));
  const config = join(home, "config", "com.tolvenmarch.desktop");
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, "settings.json"), JSON.stringify({ onboarded: true, quickActions: { enabled: true, appScope: "all" } }));
  program = startProgram(binary, {
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    TOLVENMARCH_TEST_INJECTED_MOUSE: "1",
  });
  const main = await connect(await program.port, { token: program.token, label: "main" });
  const popup = await connect(await program.port, { token: program.token, label: "popup" });

  // The application comes up after the program, so it is the window in front.
  app = spawn(textApp, [], { stdio: ["pipe", "pipe", "inherit"] });
  const appWindow = await new Promise((resolve, reject) => {
    let out = "";
    app.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/ready (\d+)/);
      if (m) resolve(Number(m[1]));
    });
    app.on("exit", () => reject(new Error("the text application ended")));
  });
  // Until openbox has activated a window there is no active window to ask for, and xdotool fails.
  const activeWindow = () => {
    try {
      return Number(xdotool("getactivewindow"));
    } catch {
      return 0;
    }
  };
  await until(() => activeWindow() === appWindow, "the text application to be in front");
  const geometry = Object.fromEntries(
    xdotool("getwindowgeometry", "--shell", appWindow).split("\n").map((line) => line.split("=")),
  );
  const left = Number(geometry.X) + 12;
  const row = Number(geometry.Y) + 60;  // the text view's first line, below the entry

  const lines = [];
  app.stdout.on("data", (d) => lines.push(...String(d).split("\n").filter(Boolean)));
  const appDrag = async () => {
    const before = lines.length;
    app.stdin.write(`drag ${left} ${row} ${left + 160} ${row + 2}\n`);
    const line = await until(() => lines.slice(before).find((l) => l.startsWith("dragged ")), "the text application's drag");
    return Number(line.split(" ")[1]);
  };
  // A drag as a user's tool makes it.
  const xdotoolDrag = async () => {
    xdotool("mousemove", left, row);
    xdotool("mousedown", 1);
    xdotool("mousemove", left + 160, row + 2);
    xdotool("mouseup", 1);
    return null;
  };
  // The bar's event after a drag. On a loaded machine the first drag can come before the program's
  // selection watch listens to the pointer; such a drag is made again, at most three times in all.
  const shownAfter = async (drag) => {
    for (let attempt = 1; ; attempt++) {
      const seen = main.messages.length;
      const released = await drag();
      try {
        const shown = await main.waitFor((m, index = main.messages.indexOf(m)) => index >= seen && m.event === "quickbar:shown", 15000);
        return { shown, released };
      } catch (error) {
        if (attempt === 3) throw error;
        console.log(`no bar after drag attempt ${attempt}; dragging again`);
      }
    }
  };
  const times = [];
  for (let i = 0; i < drags; i++) {
    // The first drag is xdotool's; the timed ones are made by the application itself.
    const { shown, released } = await shownAfter(i === 0 ? xdotoolDrag : appDrag);
    if (released !== null) times.push(Number(process.hrtime.bigint() / 1000000n) - released);
    check(/text_app/.test(shown.payload.exe), `the bar was shown for ${JSON.stringify(shown.payload)}`);
    check(Number(xdotool("getactivewindow")) === appWindow, "the text application kept the focus");
    xdotool("mousemove", left, Number(geometry.Y) + 12);
    xdotool("click", 1);  // a plain click outside the bar (in the entry) hides it again
    await sleep(150);
  }
  // xdotool's search walks the window tree and gives up when a window goes away under it: asked again.
  const visibleProgramWindows = () => {
    for (let attempt = 1; ; attempt++) {
      try {
        return xdotool("search", "--onlyvisible", "--name", "^Tolvenmarch$");
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }
  };
  // The window under a screen point among the program's visible windows.
  const programWindowAt = ({ x, y }) => visibleProgramWindows().split("\n").map(Number).find((id) => {
    const g = Object.fromEntries(xdotool("getwindowgeometry", "--shell", id).split("\n").map((line) => line.split("=")));
    return x >= Number(g.X) && x < Number(g.X) + Number(g.WIDTH) && y >= Number(g.Y) && y < Number(g.Y) + Number(g.HEIGHT);
  });
  // The bar's translate button, found as a screen reader finds it once the bar's page shows it, opens
  // the popup with the selection. The button copies the selection from the application, which has a
  // fixed time to answer; on a loaded machine the slowed application can miss it and the popup says
  // nothing was selected, as it would to a user, who selects and clicks again: so does the check, at
  // most three times in all.
  const openFromBar = async () => {
    await shownAfter(xdotoolDrag);
    const button = centreOf(await shownButton(atspiFind, "Dịch", 30000));
    const bar = programWindowAt(button);
    check(bar !== undefined, `the translate button ${JSON.stringify(button)} is in a window of the program`);
    const seenOpens = popup.messages.length;
    xdotool("mousemove", button.x, button.y);
    xdotool("click", 1);
    const opened = await popup.waitFor((m, index = popup.messages.indexOf(m)) => index >= seenOpens && m.event === "popup:open", 30000);
    check(Number(xdotool("getactivewindow")) !== bar, "the bar never takes the focus");
    return opened;
  };
  let opened = await openFromBar();
  for (let attempt = 2; attempt <= 3 && !opened.payload.text; attempt++) {
    console.log(`the popup opened without text (${JSON.stringify(opened.payload)}); selecting and clicking again`);
    opened = await openFromBar();
  }
  check(typeof opened.payload.text === "string" && opened.payload.text.length > 0 &&
        "日本語のテキストです。\n二行目：選択される部分です\n三行目".includes(opened.payload.text), `the popup opened with ${JSON.stringify(opened.payload)}`);

  if (times.length > 0) {
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    console.log(`mouse up -> quickbar:shown over ${times.length} drags: median ${at(0.5)} ms, p95 ${at(0.95)} ms`);
  }
  main.close();
  popup.close();
  console.log("quick-bar gesture check passed");
} catch (e) {
  console.error(e.message, program?.stderr());
  process.exitCode = 1;
} finally {
  app?.kill("SIGTERM");
  program?.child.kill("SIGTERM");
  wm.kill("SIGTERM");
}
