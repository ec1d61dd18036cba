// The program's buttons as a screen reader finds them, by name in its accessibility tree
// (tolvenmarch_test_atspi_find), for the real-desktop checks that press them with the real pointer.
import { execFileSync } from "node:child_process";

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The screen box {x, y, width, height} of the program's button with this name when it is showing and
// enabled, or null.
export function buttonBox(atspiFind, name) {
  try {
    const [x, y, width, height] = execFileSync(atspiFind, ["tolvenmarch", "button", name], {
      encoding: "utf8", timeout: 30000, stdio: ["ignore", "pipe", "ignore"],
    }).trim().split(" ").map(Number);
    return { x, y, width, height };
  } catch {
    return null;
  }
}

// Waits for the button to show and be enabled; its box.
export async function shownButton(atspiFind, name, ms = 20000) {
  const until = Date.now() + ms;
  for (;;) {
    const box = buttonBox(atspiFind, name);
    if (box) return box;
    if (Date.now() > until) throw new Error(`no button "${name}" on the screen`);
    await sleep(200);
  }
}

export const centreOf = (box) => ({ x: box.x + Math.round(box.width / 2), y: box.y + Math.round(box.height / 2) });
