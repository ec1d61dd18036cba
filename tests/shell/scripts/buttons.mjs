// The program's buttons as a screen reader finds them, by name in its accessibility tree
// (tolvenmarch_test_atspi_find), for the real-desktop checks that press them with the real pointer.
import { execFileSync } from "node:child_process";

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The screen box {x, y, width, height} of the program's button with this name when it is showing and
// enabled, or null. With the role "text": the element showing exactly this text.
export function buttonBox(atspiFind, name, role = "button") {
  try {
    const [x, y, width, height] = execFileSync(atspiFind, ["tolvenmarch", role, name], {
      encoding: "utf8", timeout: 30000, stdio: ["ignore", "pipe", "ignore"],
    }).trim().split(" ").map(Number);
    return { x, y, width, height };
  } catch {
    return null;
  }
}

// Waits for the button (or, with the role "text", the text) to show and be enabled; its box.
export async function shownButton(atspiFind, name, ms = 20000, role = "button") {
  const until = Date.now() + ms;
  for (;;) {
    const box = buttonBox(atspiFind, name, role);
    if (box) return box;
    if (Date.now() > until) throw new Error(`no ${role} "${name}" on the screen`);
    await sleep(200);
  }
}

export const centreOf = (box) => ({ x: box.x + Math.round(box.width / 2), y: box.y + Math.round(box.height / 2) });
