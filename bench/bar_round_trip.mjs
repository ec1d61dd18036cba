#!/usr/bin/env node
// A relayed call's round trip in the stand-alone subtitle bar on the simulated desktop: the page
// (a test-bridge connection) calls `meeting_state`, the bar writes it to its parent
// (tolvenmarch_test_bar_parent), the parent answers, and the answer reaches the page. One call at a
// time; prints the median, p95 and the largest of <calls> calls after 200 to warm up, and fails
// when the p95 is above 2 ms.
//   node --experimental-websocket bench/bar_round_trip.mjs [tolvenmarch] [bar parent] [calls]
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { randomBytes } from "node:crypto";
import { connect } from "../tests/shell/scripts/program.mjs";

const build = join(dirname(fileURLToPath(import.meta.url)), "..", "build");
const [binary = join(build, "src", "tolvenmarch"), parentProgram = join(build, "tests", "tolvenmarch_test_bar_parent"),
  callsText = "2000"] = process.argv.slice(2);
const calls = Number(callsText);

const token = randomBytes(16).toString("hex");
const home = mkdtempSync(join(tmpdir(), "tolvenmarch-bar-bench-"));
const parent = spawn(parentProgram, [binary], {
  env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, "config"), XDG_DATA_HOME: join(home, "data"),
         TOLVENMARCH_PLATFORM: "sim", TOLVENMARCH_TEST_BRIDGE: `0:${token}` },
  stdio: ["pipe", "ignore", "pipe"],
});
let stderr = "";
const port = new Promise((resolve, reject) => {
  parent.stderr.on("data", (d) => {
    stderr += d;
    const m = stderr.match(/test bridge listening on 127\.0\.0\.1:(\d+)/);
    if (m) resolve(Number(m[1]));
  });
  parent.on("exit", (code) => reject(new Error(`the bar ended (${code}): ${stderr}`)));
});

const page = await connect(await port, { token, label: "subtitles" });

// Milliseconds per call of `cmd`, sorted.
async function roundTrips(cmd, args) {
  const times = [];
  for (let i = 0; i < 200 + calls; i++) {
    const started = process.hrtime.bigint();
    const answer = await page.call(cmd, args);
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    if (!answer.ok) throw new Error(`${cmd} refused: ${JSON.stringify(answer)}`);
    if (i >= 200) times.push(ms);
    page.messages.length = 0;
  }
  return times.sort((a, b) => a - b);
}
const at = (times, q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
const line = (what, times) => `${what} over ${calls} calls: median ${at(times, 0.5).toFixed(3)} ms, ` +
  `p95 ${at(times, 0.95).toFixed(3)} ms, largest ${times[times.length - 1].toFixed(3)} ms`;

const relayed = await roundTrips("meeting_state", {});
// For scale: a command the bar answers itself, over the same bridge.
const local = await roundTrips("subtitles_interactive", { on: false });
console.log(line("relayed round trip (meeting_state)", relayed));
console.log(line("local round trip (subtitles_interactive)", local));
parent.stdin.write("close\n");
await new Promise((resolve) => parent.on("exit", resolve));
process.exit(at(relayed, 0.95) <= 2 ? 0 : 1);
