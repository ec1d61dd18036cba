// What the subtitle bar's checks and benchmarks on a virtual display share: polling, and openbox.
import { execFileSync, spawn } from "node:child_process";

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Polls `test` (which may be async) until it gives a true value, which it returns.
export async function until(test, what, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = await test();
    if (value) return value;
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Starts openbox and waits until it manages the display; kill the returned process at the end.
export async function startOpenbox() {
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  await until(() => {
    try {
      return execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8" }).includes("window id");
    } catch {
      return false;
    }
  }, "openbox");
  return wm;
}
