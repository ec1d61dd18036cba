// How fast the program answers while a cloud sign-in waits for the browser: the real program on the
// simulated desktop signs in against the fake cloud program, which keeps answering "pending"; over
// the measured seconds a page calls settings_get again and again and the answer times are reported.
//   node --experimental-websocket bench/sign_in_latency.mjs [tolvenmarch] [tolvenmarch_test_fake_cloud] [seconds]
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { check, connect, startProgram } from "../tests/shell/scripts/program.mjs";
import { startCloud } from "../tests/cloud/scripts/fake_cloud_program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const programPath = process.argv[2] ?? resolve(here, "../build/src/tolvenmarch");
const cloudPath = process.argv[3] ?? resolve(here, "../build/tests/tolvenmarch_test_fake_cloud");
const seconds = Number(process.argv[4] ?? 10);

const cloud = startCloud(cloudPath);
const polls = () => cloud.requests.filter((r) => r.target.split("?")[0] === "/v1/login/poll").length;
let program;
try {
  program = startProgram(programPath, { TOLVENMARCH_PLATFORM: "sim", TOLVENMARCH_TEST_API_CLOUD: await cloud.origin });
  const main = await connect(await program.port, { token: program.token, label: "main" });
  const signing = main.call("cloud_login", { via: null });
  await cloud.waitFor((r) => r.target.split("?")[0] === "/v1/login/poll");
  const times = [];
  const end = performance.now() + seconds * 1000;
  while (performance.now() < end) {
    const asked = performance.now();
    const answer = await main.call("settings_get");
    times.push(performance.now() - asked);
    check(answer.ok, JSON.stringify(answer));
    await new Promise((r) => setTimeout(r, 5));
  }
  const pollsSeen = polls();
  await main.call("cloud_login_cancel");
  check((await signing).error === "cancelled", "the sign-in ends cancelled");
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(2);
  console.log(`settings_get while a sign-in polls (${pollsSeen} polls): ${times.length} calls, ` +
              `median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${times.at(-1).toFixed(2)} ms`);
  main.close();
} catch (error) {
  console.error(error.message, program ? program.stderr() : "");
  process.exitCode = 1;
} finally {
  if (program) program.child.kill("SIGTERM");
  cloud.child.stdin.end();
}
