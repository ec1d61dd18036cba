// What the subtitle bar's checks and benchmarks on a virtual display share: polling, and openbox.
export { startOpenbox } from "../../shell/scripts/program.mjs";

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

