// The usage numbers of a first start through the test bridge on the simulated desktop, against the
// fake cloud program: the new telemetry.json, the install id, an onboarding step, a copy, and the
// first upload (30 seconds after the start):
//   node --experimental-websocket usage_bridge_check.mjs <tolvenmarch> <tolvenmarch_test_fake_cloud>
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, connect, startProgram } from "../../shell/scripts/program.mjs";
import { startCloud } from "../../cloud/scripts/fake_cloud_program.mjs";

const EMPTY_DAY =
  '{"date":"","translations":0,"reviews":0,"readings":0,"replies":0,"copies":0,"errors":0,"minutes":[],"latency":{},"unsent":false}';

async function until(test, what, seconds = 60) {
  for (let i = 0; i < seconds * 10; i++) {
    if (test()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const [tolvenmarch, fakeCloud] = process.argv.slice(2);
const cloud = startCloud(fakeCloud);
const data = mkdtempSync(join(tmpdir(), "tolvenmarch-usage-"));
const file = join(data, "com.tolvenmarch.desktop", "telemetry.json");
const saved = () => JSON.parse(readFileSync(file, "utf8"));
let program;
try {
  const origin = await cloud.origin;
  program = startProgram(tolvenmarch, { TOLVENMARCH_PLATFORM: "sim", TOLVENMARCH_TEST_API_CLOUD: origin, XDG_DATA_HOME: data });
  const main = await connect(await program.port, { token: program.token, label: "main" });

  const id = await main.call("telemetry_install_id");
  check(id.ok && /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(id.value), JSON.stringify(id));
  check(existsSync(file), "telemetry.json is written at start");
  const first = readFileSync(file, "utf8");
  check(first === `{"install_id":"${id.value}","install_sent":false,"steps":[],"queue":[],"day":${EMPTY_DAY}}`, first);

  for (let i = 0; i < 2; i++) check((await main.call("telemetry_onboarding", { step: "ready", choice: "claude" })).ok, "onboarding");
  check(saved().queue.length === 1 && saved().queue[0].step === "ready", JSON.stringify(saved()));
  check((await main.call("clipboard_write", { text: "xin chào" })).ok, "clipboard_write");
  const day = saved().day;
  check(day.copies === 1 && day.minutes.length === 1 && day.unsent === true, JSON.stringify(day));

  // The upload is due 30 s after the program's sender starts; on a busy machine it can come well
  // over 30 s after this wait begins.
  await cloud.waitFor((r) => r.target === "/v1/telemetry/events", "the first upload", 90_000);
  const body = JSON.parse(cloud.requests.find((r) => r.target === "/v1/telemetry/events").body);
  check(body.installId === id.value && body.app === "0.9.0" && body.channel === "stable", JSON.stringify(body));
  check(body.events.map((e) => e.type).join() === "install,onboarding,active_day", JSON.stringify(body.events));
  await until(() => saved().install_sent === true, "the accepted upload in telemetry.json");
  check(saved().queue.length === 0, JSON.stringify(saved()));
  main.close();
  console.log("usage bridge check passed");
} catch (e) {
  console.error(e.message, program ? program.stderr() : "");
  process.exitCode = 1;
} finally {
  if (program) program.child.kill("SIGTERM");
  cloud.child.stdin.end();
}
