// Whether the usage numbers ever hold up the program's commands: the real program on the simulated
// desktop starts with a full telemetry.json (300 queued error events with 300-character codes, every
// minute of the day marked, 3 providers × 500 answer times), so each copy rewrites the whole file;
// the fake cloud holds the first upload open (the program gives up after 20 s). While it hangs,
// `clipboard_write` (a counted copy: the file rewritten on the way) and `telemetry_install_id` are
// called in turn through the test bridge, and their answer times are printed (median, p95, the
// longest; the target is that none takes 50 ms).
//   node --experimental-websocket bench/usage_loop_block.mjs [tolvenmarch] [tolvenmarch_test_fake_cloud] [seconds]
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { check, connect, startProgram } from "../tests/shell/scripts/program.mjs";
import { startCloud } from "../tests/cloud/scripts/fake_cloud_program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const programPath = process.argv[2] ?? resolve(here, "../build/src/tolvenmarch");
const cloudPath = process.argv[3] ?? resolve(here, "../build/tests/tolvenmarch_test_fake_cloud");
const seconds = Number(process.argv[4] ?? 15);

// Today in the process's own time zone, as the usage numbers date their day.
const now = new Date();
const today = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
const samples = (base) => Array.from({ length: 500 }, (_, i) => base + i);
const full = {
  install_id: "0f8c6a2e-3b1d-4c5e-9a7f-1234567890ab",
  install_sent: true,
  steps: [],
  queue: Array.from({ length: 300 }, () => ({ at: "2026-12-15T01:02:03Z", code: "c".repeat(300), kind: "network", type: "error" })),
  day: {
    date: today, translations: 0, reviews: 0, readings: 0, replies: 0, copies: 0, errors: 0,
    minutes: Array.from({ length: 1440 }, (_, i) => i),
    latency: Object.fromEntries(["anthropic", "claude", "openai"].map((p) => [p, { answers: 500, first_token_ms: samples(300), total_ms: samples(2000) }])),
    unsent: true,
  },
};
const data = mkdtempSync(join(tmpdir(), "tolvenmarch-usage-block-"));
mkdirSync(join(data, "com.tolvenmarch.desktop"), { recursive: true });
writeFileSync(join(data, "com.tolvenmarch.desktop", "telemetry.json"), JSON.stringify(full));

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
const cloud = startCloud(cloudPath);
let program;
try {
  await cloud.script("hang /v1/telemetry/events");
  program = startProgram(programPath, { TOLVENMARCH_PLATFORM: "sim", TOLVENMARCH_TEST_API_CLOUD: await cloud.origin, XDG_DATA_HOME: data },
    { settings: { onboarded: true, telemetry: true } });
  const main = await connect(await program.port, { token: program.token, label: "main" });
  check((await main.call("telemetry_install_id")).value === full.install_id, "the full file was read");
  // The first upload goes 30 s after the start; the fake holds it.
  await cloud.waitFor((r) => r.target === "/v1/telemetry/events");
  const times = { clipboard_write: [], telemetry_install_id: [] };
  const until = performance.now() + seconds * 1000;
  for (let i = 0; performance.now() < until; i++) {
    const [cmd, args] = i % 2 === 0 ? ["clipboard_write", { text: `kopie ${i}` }] : ["telemetry_install_id", {}];
    const sent = performance.now();
    const answer = await main.call(cmd, args);
    const took = performance.now() - sent;
    times[cmd].push(took);
    if (took >= 50) console.log(`call ${i} (${cmd}) took ${took.toFixed(1)} ms`);
    check(answer.ok, `${cmd}: ${JSON.stringify(answer)}`);
    await new Promise((pause) => setTimeout(pause, 20));
  }
  for (const [cmd, list] of Object.entries(times)) {
    list.sort((a, b) => a - b);
    console.log(`${cmd} while the upload hangs: median ${percentile(list, 50).toFixed(2)} ms, p95 ${percentile(list, 95).toFixed(2)} ms, ` +
                `longest ${list.at(-1).toFixed(2)} ms (${list.length} calls${list.at(-1) >= 50 ? "; one took 50 ms or more" : ""})`);
  }
  main.close();
} catch (error) {
  console.error(error.message, program ? program.stderr() : "");
  process.exitCode = 1;
} finally {
  program?.child.kill("SIGTERM");
  cloud.child.stdin.end();
}
