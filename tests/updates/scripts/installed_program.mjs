// What the real-platform update checks look at from outside: the processes that run the program an
// install folder holds, whether a process shows the main window, and the test bridge each program
// the process became announced.
import { execFileSync } from "node:child_process";
import { readdirSync, readlinkSync } from "node:fs";
import { join } from "node:path";

// The processes running the program the install folder holds now.
export function installedPids(install) {
  const program = join(install, "tolvenmarch");
  return readdirSync("/proc").filter((name) => /^\d+$/.test(name)).map(Number).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === program;
    } catch {
      return false;
    }
  });
}

// Whether the process shows a window titled "Tolvenmarch" (the main window) on the display.
export function mainWindowShown(pid) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Tolvenmarch$"],
      { encoding: "utf8", timeout: 10000, stdio: ["ignore", "pipe", "ignore"] }).trim() !== "";
  } catch {
    return false;
  }
}

// The "test bridge listening" ports the process (and the programs it became) printed so far.
export const bridgeLines = (program) =>
  [...program.stdout().matchAll(/test bridge listening on 127\.0\.0\.1:(\d+)/g)].map((m) => Number(m[1]));
