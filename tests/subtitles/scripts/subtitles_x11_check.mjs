// The real program on a virtual display with openbox (tests/scripts/virtual_display.sh, run with a
// 1920 × 1080 screen) and the real WebKitGTK subtitles page: a meeting start, even one that fails for
// want of a key, shows the bar at the page's size (760 × 149), centred (x 580), its bottom 96 pixels
// above the screen's bottom (984); clicks pass through the bar's text area but not its header, and
// the click-through setting follows the cursor (the times are printed); a resize made with xdotool
// reaches the page as `subtitles:resized` {"width":900.0,"height":200.0} and becomes the stored
// look; the header's source switch and look panel, clicked with the real pointer (the buttons found
// through the accessibility tree), switch the source lines off and open the panel, which takes clicks
// over the whole bar until its "Xong", also after the bar was hidden (by its settings button) and
// shown again with the panel open; the bar has the stored size and the source switch again after
// a restart; and a snapshot of the bar with lines is saved once the page says it painted them.
//   node --experimental-websocket subtitles_x11_check.mjs <tolvenmarch> <tolvenmarch_test_atspi_find> [snapshot folder]
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buttonBox, centreOf, shownButton } from "../../shell/scripts/buttons.mjs";
import { check, connect, endProgram, startOpenbox, startProgram, until } from "../../shell/scripts/program.mjs";

const [binary, atspiFind, snapshots = tmpdir()] = process.argv.slice(2);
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
if (screenWidth !== 1920 || screenHeight !== 1080) {
  console.error(`the check wants a 1920 × 1080 screen (TOLVENMARCH_TEST_SCREEN=1920x1080x24), not ${screenWidth} × ${screenHeight}`);
  process.exit(1);
}

// Moves the real pointer onto the header's button with this name, waits until the bar takes clicks
// there, and clicks.
async function press(bar, name) {
  const { x, y } = centreOf(await shownButton(atspiFind, name));
  xdotool("mousemove", x, y);
  await frameWhen(bar, (f) => f.clickThrough === false, `the bar takes clicks over "${name}"`);
  xdotool("click", 1);
}

// Polls the bar's frame as the window system reported it until `test` holds.
async function frameWhen(bridge, test, what, ms = 20000) {
  const until = Date.now() + ms;
  let frame = null;
  while (Date.now() < until) {
    frame = (await bridge.call("shell:window_frame", { label: "subtitles" })).value;
    if (test(frame)) return frame;
    await sleep(20);
  }
  const resized = bridge.messages.filter((m) => m.event === "subtitles:resized").map((m) => JSON.stringify(m.payload));
  throw new Error(`${what}: the bar's frame is ${JSON.stringify(frame)}; the resizes taken as the user's: ${resized.join(", ") || "none"}`);
}

async function run(step) {
  const program = startProgram(binary, folders);
  try {
    const port = await program.port;
    const main = await connect(port, { token: program.token, label: "main" });
    const bar = await connect(port, { token: program.token, label: "subtitles" });
    // The bar takes the page's size only once its page has loaded and asked for it: on a busy
    // machine that can come well after the program answers, and a meeting started before it shows
    // the bar at the window's own 760 × 150 until then.
    await until(() => program.stdout().includes("the subtitles page is ready"), "the subtitles page", 60000);
    await step({ program, main, bar });
    main.close();
    bar.close();
  } catch (error) {
    console.error(program.stderr() + program.stdout());
    throw error;
  } finally {
    // The next run starts on the same folders once this one's web engine has written the bar's look.
    await endProgram(program);
  }
}

const wm = await startOpenbox();
try {
  // Centred on the screen, its bottom 96 pixels above the screen's bottom (984).
  const centred = (width, height) => (f) =>
    f.visible && f.width === width && f.height === height &&
    f.x === Math.trunc((screenWidth - width) / 2) && f.y + f.height === screenHeight - 96;

  await run(async ({ program, main, bar }) => {
    const warned = () => /could not keep the bar out of screen sharing \(not supported on X11\)/.test(program.stdout() + program.stderr());
    await until(warned, "the capture exclusion's warning");
    const started = await main.call("meeting_start", { target: null });
    check(started.ok === false, `the meeting cannot start without a key: ${JSON.stringify(started)}`);
    await frameWhen(bar, centred(760, 149), "the bar shows centred at the page's size");
    const id = xdotool("search", "--onlyvisible", "--name", "^Tolvenmarch$").split("\n")
      .find((w) => xdotool("getwindowgeometry", "--shell", w).includes("WIDTH=760"));
    check(id, "the bar's X window");

    const frame = await frameWhen(bar, (f) => f.visible, "shown");
    check(frame.x === 580 && frame.y + frame.height === 984, `the bar's place ${JSON.stringify(frame)}`);

    // Clicks pass through the text area and not through the header; the setting follows the cursor.
    const follows = [];
    for (let i = 0; i < 5; i++) {
      for (const [y, through, where] of [[100, true, "over the text"], [10, false, "over the header"]]) {
        xdotool("mousemove", frame.x + frame.width / 2, frame.y + y);
        const moved = Date.now();
        await frameWhen(bar, (f) => f.clickThrough === through, `click-through ${through ? "on" : "off"} ${where}`);
        follows.push(Date.now() - moved);
      }
    }
    follows.sort((a, b) => a - b);
    console.log(`click-through followed the cursor in ${follows.join(", ")} ms (the last: ${follows.at(-1)} ms)`);

    // The user's resize reaches the page, which stores it as its look.
    xdotool("windowsize", id, 900, 200);
    const resized = await bar.waitFor((m) => m.event === "subtitles:resized");
    const wire = bar.frames[bar.messages.indexOf(resized)];
    check(wire === '{"event":"subtitles:resized","payload":{"width":900.0,"height":200.0}}', `resized ${wire}`);

    // The header's buttons under the real pointer: the source switch, then the look panel, which
    // takes every click over the bar while it is open, and its "Xong". They come as a user's next
    // clicks would, well after the resize: for 0.4 s after one, the bar keeps the user's size and a
    // panel that needs more room would only raise its minimum, which the window system then applies
    // as if the user had resized again.
    await sleep(1000);
    await press(bar, "Ẩn lời gốc");
    await shownButton(atspiFind, "Hiện lời gốc");
    await press(bar, "Tuỳ chỉnh thanh phụ đề");
    await shownButton(atspiFind, "Xong");
    const panelFrame = await frameWhen(bar, (f) => f.visible, "shown with the panel");
    xdotool("mousemove", panelFrame.x + 40, panelFrame.y + panelFrame.height - 8);
    await sleep(300);
    check((await frameWhen(bar, (f) => f.visible)).clickThrough === false, "the open panel takes clicks over the whole bar");
    // The panel left open across a hide: the header's "Mở cài đặt" (there for the missing key) hides
    // the bar; at the next start the panel shows open again and still takes the clicks over the bar.
    await press(bar, "Mở cài đặt");
    await frameWhen(bar, (f) => !f.visible, "the bar hidden by its settings button");
    await main.call("meeting_start", { target: null });
    await shownButton(atspiFind, "Xong");
    const shownAgain = await frameWhen(bar, (f) => f.visible, "the bar shown again with the panel");
    xdotool("mousemove", shownAgain.x + 40, shownAgain.y + shownAgain.height - 8);
    await frameWhen(bar, (f) => f.clickThrough === false, "the panel takes clicks over the whole bar after the bar was hidden and shown");
    await press(bar, "Xong");
    for (let i = 0; i < 100 && buttonBox(atspiFind, "Xong"); i++) await sleep(100);
    check(buttonBox(atspiFind, "Xong") === null, "the panel closes on its Xong");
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
    // The page answers each query with what it has; ask until both sentences are painted.
    let marks = null;
    for (let i = 0; i < 200 && !(marks?.length === 2 && marks.every((mark) => mark.painted !== null)); i++) {
      if (i > 0) await sleep(50);
      const asked = bar.messages.length;
      check((await bar.call("shell:emit", { event: "subtitles:marks-query", payload: null })).ok, "the marks are asked for");
      marks = (await bar.waitFor((m) => m.event === "subtitles:marks" && bar.messages.indexOf(m) >= asked)).payload;
    }
    check(marks.length === 2 && marks.every((mark) => mark.painted >= mark.heard), `paint marks ${JSON.stringify(marks)}`);
    mkdirSync(snapshots, { recursive: true });
    const path = join(snapshots, "subtitles-bar.png");
    const saved = await bar.call("shell:snapshot", { label: "subtitles", path });
    check(saved.ok && statSync(path).size > 1000, `snapshot ${JSON.stringify(saved)}`);
  });

  // After a restart the page's stored look gives the bar its size again, and the source lines stay off.
  await run(async ({ main, bar }) => {
    await main.call("meeting_start", { target: null });
    await frameWhen(bar, centred(900, 200), "the bar comes back with the stored look's size");
    await shownButton(atspiFind, "Hiện lời gốc");
  });
  console.log("subtitles bar check passed");
} catch (error) {
  console.error(error.message);
  process.exitCode = 1;
} finally {
  wm.kill("SIGTERM");
}
