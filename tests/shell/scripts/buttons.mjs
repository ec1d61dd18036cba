// The program's buttons as a screen reader finds them, by name in its accessibility tree
// (tolvenmarch_test_atspi_find), for the real-desktop checks that press them with the real pointer.
import { execFileSync } from "node:child_process";

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The screen box {x, y, width, height} of the program's button with this name when it is showing and
// enabled, or null. With the role "text": the element showing exactly this text.
export function buttonBox(atspiFind, name, role = "button") {
  return look(atspiFind, name, role).box;
}

// One walk of the tree: the box or null, and how the walk ended ("found", "none", "exit 2: ..." when
// the bus could not be reached, "timed out") with its time, for the message of a wait that gives up.
function look(atspiFind, name, role) {
  const start = Date.now();
  const took = () => `${((Date.now() - start) / 1000).toFixed(1)} s`;
  try {
    const [x, y, width, height] = execFileSync(atspiFind, ["tolvenmarch", role, name], {
      encoding: "utf8", timeout: 30000, stdio: ["ignore", "pipe", "pipe"],
    }).trim().split(" ").map(Number);
    return { box: { x, y, width, height }, how: `found in ${took()}` };
  } catch (error) {
    const how = error.signal ? "timed out" : error.status === 1 ? "none" : `exit ${error.status}: ${String(error.stderr).trim()}`;
    return { box: null, how: `${how} in ${took()}` };
  }
}

// Waits for the button (or, with the role "text", the text) to show and be enabled; its box.
export async function shownButton(atspiFind, name, ms = 20000, role = "button") {
  const until = Date.now() + ms;
  const looks = [];
  for (;;) {
    const { box, how } = look(atspiFind, name, role);
    if (box) return box;
    looks.push(how);
    if (Date.now() > until) throw new Error(`no ${role} "${name}" on the screen (${looks.length} looks: ${looks.slice(-5).join(", ")})`);
    await sleep(200);
  }
}

export const centreOf = (box) => ({ x: box.x + Math.round(box.width / 2), y: box.y + Math.round(box.height / 2) });
