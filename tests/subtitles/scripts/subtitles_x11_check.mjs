// The real program on a virtual display with openbox (tests/scripts/virtual_display.sh) and the real
// WebKitGTK subtitles page: a meeting start, even one that fails for want of a key, shows the bar at
// the page's size (760 × 149), centred, its bottom 96 pixels above the screen's bottom; a resize made
// with xdotool reaches the page as `subtitles:resized` and becomes the stored look, which the bar has
// again after a restart; clicks pass through the bar's text area but not its header; and a snapshot of
// the bar with lines is saved.
//   node --experimental-websocket subtitles_x11_check.mjs <tolvenmarch> [snapshot folder]
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, connect, startProgram } from "../../shell/scripts/program.mjs";

const [binary, snapshots = tmpdir()] = process.argv.slice(2);
const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8", timeout: 10000 }).trim();
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const home = mkdtempSync(join(tmpdir(), "tolvenmarch-subtitles-"));
const folders = { HOME: home, XDG_CONFIG_HOME: join(home, "config"), XDG_DATA_HOME: join(home, "data") };
mkdirSync(join(folders.XDG_CONFIG_HOME, "com.tolvenmarch.desktop"), { recursive: true });
writeFileSync(
  join(folders.XDG_CONFIG_HOME, "com.tolvenmarch.desktop", "settings.json"),
  JSON.stringify({ onboarded: true, meetingSubtitles: true }),
);

const [screenWidth, screenHeight] = xdotool("getdisplaygeometry").split(" ").map(Number);

// Polls the bar's frame as the window system reported it until `test` holds.
async function frameWhen(bridge, test, what, ms = 20000) {
  const until = Date.now() + ms;
  let frame = null;
  while (Date.now() < until) {
    frame = (await bridge.call("shell:window_frame", { label: "subtitles" })).value;
    if (test(frame)) return frame;
    await sleep(20);
  }
  throw new Error(`${what}: the bar's frame is ${JSON.stringify(frame)}`);
}

async function run(step) {
  const program = startProgram(binary, folders);
  try {
    const port = await program.port;
    const main = await connect(port, { token: program.token, label: "main" });
    const bar = await connect(port, { token: program.token, label: "subtitles" });
    // Events sent to the subtitles window alone wait until its listeners say they are ready.
    await bar.call("shell:ready");
    await step({ program, main, bar });
    main.close();
    bar.close();
  } catch (error) {
    console.error(program.stderr());
    throw error;
  } finally {
    program.child.kill("SIGTERM");
    await new Promise((done) => program.child.once("exit", done));
  }
}

const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
try {
  for (let i = 0; i < 100; i++) {
    try {
      if (execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8" }).includes("window id")) break;
    } catch {}
    await sleep(100);
  }
  const centred = (width, height) => (f) =>
    f.visible && f.width === width && f.height === height &&
    f.x === Math.trunc((screenWidth - width) / 2) && f.y + f.height === screenHeight - 96;

  await run(async ({ program, main, bar }) => {
    const warned = () => /could not keep the bar out of screen sharing \(not supported on X11\)/.test(program.stdout() + program.stderr());
    for (let i = 0; i < 100 && !warned(); i++) await sleep(50);
    check(warned(), "the capture exclusion's warning");
    const started = await main.call("meeting_start", { target: null });
    check(started.ok === false, `the meeting cannot start without a key: ${JSON.stringify(started)}`);
    await frameWhen(bar, centred(760, 149), "the bar shows centred at the page's size");
    const id = xdotool("search", "--onlyvisible", "--name", "^Tolvenmarch$").split("\n")
      .find((w) => xdotool("getwindowgeometry", "--shell", w).includes("WIDTH=760"));
    check(id, "the bar's X window");

    // Clicks pass through the text area and not through the header.
    const frame = await frameWhen(bar, (f) => f.visible, "shown");
    xdotool("mousemove", frame.x + frame.width / 2, frame.y + 100);
    let moved = Date.now();
    await frameWhen(bar, (f) => f.clickThrough === true, "click-through over the text");
    console.log(`click-through on after ${Date.now() - moved} ms`);
    xdotool("mousemove", frame.x + frame.width / 2, frame.y + 10);
    moved = Date.now();
    await frameWhen(bar, (f) => f.clickThrough === false, "clickable over the header");
    console.log(`click-through off after ${Date.now() - moved} ms`);

    // The user's resize reaches the page, which stores it as its look.
    xdotool("windowsize", id, 900, 200);
    const resized = await bar.waitFor((m) => m.event === "subtitles:resized");
    check(resized.payload.width === 900 && resized.payload.height === 200, `resized ${JSON.stringify(resized.payload)}`);
    await main.call("meeting_stop");

    // A snapshot of the bar with lines.
    await bar.call("shell:emit", {
      event: "meeting",
      payload: { type: "state", state: { running: true, meetingId: 7, ready: true, waiting: false, reconnecting: false, paused: false,
        app: "zoom", mode: "process", device: null, silent: false, error: null, errorCode: null, needsKey: false, muted: false,
        cloud: false, minutesUsedUp: false, monthUsedUp: false, cloudProblem: null } },
    });
    const lines = [["それでは、来月のリリース計画について確認しましょう。", "Vậy chúng ta cùng xác nhận kế hoạch phát hành tháng sau nhé."],
      ["ログイン画面の修正は今週中に終わりそうですか。", "Việc sửa màn hình đăng nhập có xong trong tuần này không?"]];
    for (const [i, [text, translation]] of lines.entries()) {
      await bar.call("shell:emit", { event: "meeting", payload: { type: "sentence", id: i + 1, lang: "ja", text, startMs: i * 4000, endMs: i * 4000 + 3000, translate: true } });
      await bar.call("shell:emit", { event: "meeting", payload: { type: "translation", id: i + 1, text: translation, provider: "soniox" } });
    }
    await bar.call("shell:emit", { event: "subtitles:marks-query", payload: null });
    const marks = await bar.waitFor((m) => m.event === "subtitles:marks" && m.payload.every((mark) => mark.painted !== null));
    check(marks.payload.length === 2, `paint marks ${JSON.stringify(marks.payload)}`);
    mkdirSync(snapshots, { recursive: true });
    const path = join(snapshots, "subtitles-bar.png");
    const saved = await bar.call("shell:snapshot", { label: "subtitles", path });
    check(saved.ok && statSync(path).size > 1000, `snapshot ${JSON.stringify(saved)}`);
  });

  // After a restart the page's stored look gives the bar its size again.
  await run(async ({ main, bar }) => {
    await main.call("meeting_start", { target: null });
    await frameWhen(bar, centred(900, 200), "the bar comes back with the stored look's size");
  });
  console.log("subtitles bar check passed");
} catch (error) {
  console.error(error.message);
  process.exitCode = 1;
} finally {
  wm.kill("SIGTERM");
}
