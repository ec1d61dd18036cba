// The real program on a virtual display with openbox (tests/scripts/virtual_display.sh) and its real
// WebKitGTK main window, used as a user would: the pointer, moved and clicked through XTest, opens the
// Meetings tab and presses "Sao chép" on the newest recorded meeting; another X client then reads the
// meeting's transcript from the clipboard. The buttons are found as a screen reader finds them, by
// role and name in the program's accessibility tree (tolvenmarch_test_atspi_find).
//   node --experimental-websocket meetings_tab_x11_check.mjs <tolvenmarch> <tolvenmarch_test_atspi_find>
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { recordMeetings } from "../../meeting/scripts/recorded_meetings.mjs";
import { centreOf, shownButton } from "../../shell/scripts/buttons.mjs";
import { check, sleep, startOpenbox, startProgram, until } from "../../shell/scripts/program.mjs";

const [binary, atspiFind] = process.argv.slice(2);
const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8", timeout: 10000 }).trim();

async function click(name) {
  const { x, y } = centreOf(await shownButton(atspiFind, name));
  xdotool("mousemove", x, y);
  await sleep(100);
  xdotool("click", 1);
}

function clipboard() {
  try {
    return execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 10000, stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return null;
  }
}

const wm = await startOpenbox();
const program = startProgram(binary, {}, { settings: { onboarded: true, meetingSubtitles: true } });
try {
  await program.port;  // the bridge opens once setup has made the history
  recordMeetings(join(program.folders.XDG_DATA_HOME, "com.tolvenmarch.desktop", "history.db"));
  const expected = "0:04  確認します\n       Tôi sẽ kiểm tra\n1:02:05  Dạ vâng";
  check(clipboard() !== expected, "the clipboard starts without the transcript");

  await click("Cuộc họp");
  // The newest meeting is selected; its copy button is enabled once its transcript is in.
  await click("Sao chép");
  await until(() => clipboard() === expected, "the clipboard to hold the transcript");
  console.log("meetings tab x11 check passed");
} catch (error) {
  console.error(error.message, program.stderr().slice(-4000));
  process.exitCode = 1;
} finally {
  program.child.kill("SIGTERM");
  wm.kill("SIGTERM");
}
