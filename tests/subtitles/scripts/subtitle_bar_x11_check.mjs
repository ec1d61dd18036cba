// The stand-alone subtitle bar on a virtual display with openbox (tests/scripts/virtual_display.sh),
// the real WebKitGTK subtitles page and the test parent (tolvenmarch_test_bar_parent): the parent's
// `show` shows the bar centred, its bottom 96 pixels above the screen's bottom; the page's calls are
// relayed to the parent and answered; a real click on the page's close button relays `meeting_stop`
// and then ends the bar with code 0. The test bridge is used only to read the bar's frame.
//   node --experimental-websocket subtitle_bar_x11_check.mjs <tolvenmarch> <tolvenmarch_test_bar_parent>
import { execFileSync, spawn } from "node:child_process";
import { startOpenbox, until } from "./x11_desktop.mjs";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { randomBytes } from "node:crypto";
import { check, connect } from "../../shell/scripts/program.mjs";

const [binary, parentProgram] = process.argv.slice(2);
const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8", timeout: 10000 }).trim();

const wm = await startOpenbox();
let parent;
try {
  const [screenWidth, screenHeight] = xdotool("getdisplaygeometry").split(" ").map(Number);

  const token = randomBytes(16).toString("hex");
  const home = mkdtempSync(join(tmpdir(), "tolvenmarch-bar-x11-"));
  parent = spawn(parentProgram, [binary], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, "config"), XDG_DATA_HOME: join(home, "data"),
           TOLVENMARCH_TEST_BRIDGE: `0:${token}` },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let reports = "";
  let stderr = "";
  parent.stdout.on("data", (d) => { reports += d; });
  parent.stderr.on("data", (d) => { stderr += d; });
  const exited = new Promise((resolve) => parent.on("exit", (code) => resolve(code)));
  const reported = (line) => until(() => reports.split("\n").includes(line), JSON.stringify(line));

  try {
    const port = Number((await until(() => stderr.match(/test bridge listening on 127\.0\.0\.1:(\d+)/), "the test bridge"))[1]);
    const bridge = await connect(port, { token, label: "subtitles" });
    const frame = async () => (await bridge.call("shell:window_frame", { label: "subtitles" })).value;
    check((await frame()).visible === false, "the bar starts hidden");

    // The page's own calls went to the parent and were answered; the parent shows the bar once its page runs,
    // as a meeting start comes well after the bar's launch.
    await reported("answered settings_get");
    await reported("answered meeting_state");
    parent.stdin.write("show\n");
    // Shown at its default place: centred, its bottom 96 pixels above the screen's bottom, as the X
    // server has it (the frame the shell last heard of can lag behind the window manager's move).
    await until(async () => (await frame()).visible, "the bar shown");
    const geometry = () => {
      try {
        return xdotool("search", "--onlyvisible", "--name", "^Tolvenmarch$").split("\n").map((id) => {
          const g = Object.fromEntries(xdotool("getwindowgeometry", "--shell", id).split("\n").map((l) => l.split("=")));
          return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
        });
      } catch {
        return [];
      }
    };
    let seen = [];
    const shown = await until(() => {
      seen = geometry();
      return seen.find((g) => g.width >= 420 && g.x === Math.trunc((screenWidth - g.width) / 2) &&
        g.y + g.height === screenHeight - 96);
    }, "the bar at its default place").catch((error) => {
      throw new Error(`${error.message}: the X windows are ${JSON.stringify(seen)}`);
    });
    console.log(`shown at ${shown.x},${shown.y} ${shown.width}x${shown.height}`);

    check(/^relayed \{"type":"invoke","id":\d+,"cmd":"meeting_state","args":\{\}\}$/m.test(reports),
          `meeting_state relayed as the protocol writes it: ${reports}`);
    check(!/"cmd":"subtitles_/.test(reports), `the window commands stay in the bar: ${reports}`);

    // A real click on the close button, the header's last one: clickable once the pointer is over it.
    xdotool("mousemove", shown.x + shown.width - 24, shown.y + 18);
    await until(async () => (await frame()).clickThrough === false, "the header clickable");
    xdotool("click", 1);
    await reported("answered meeting_stop");
    const code = await exited;
    check(code === 0, `the bar ends with 0 after its close button: ${code}`);
    check(reports.includes("bar exited 0"), `the parent saw the bar end: ${reports}`);
    console.log("subtitle bar x11 check passed");
  } catch (error) {
    console.error(`parent reports:\n${reports}\nstderr:\n${stderr}`);
    throw error;
  }
} catch (error) {
  console.error(error.message);
  process.exitCode = 1;
} finally {
  if (parent && parent.exitCode === null) parent.kill("SIGTERM");
  wm.kill("SIGTERM");
}
