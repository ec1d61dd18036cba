// The update status and check through the test bridge on the simulated desktop, against the fake
// cloud program's release storage:
//   node --experimental-websocket update_bridge_check.mjs <tolvenmarch> <tolvenmarch_test_fake_cloud>
import { check, connect, startProgram } from "../../shell/scripts/program.mjs";
import { startCloud } from "../../cloud/scripts/fake_cloud_program.mjs";

const [tolvenmarch, fakeCloud] = process.argv.slice(2);
const cloud = startCloud(fakeCloud);
let program;
try {
  const origin = await cloud.origin;

  // A blank address: updates are off, and nothing is asked.
  program = startProgram(tolvenmarch, { TOLVENMARCH_PLATFORM: "sim", TOLVENMARCH_UPDATE_URL: "  " });
  let main = await connect(await program.port, { token: program.token, label: "main" });
  const off = await main.call("update_status");
  check(JSON.stringify(off.value) ===
    '{"current":"0.9.0","configured":false,"store":false,"available":null,"checkedAt":null,"error":null}',
    JSON.stringify(off));
  main.close();
  program.child.kill("SIGTERM");
  await new Promise((resolve) => program.child.once("exit", resolve));

  // The release storage offers 1.0.0.
  cloud.script("release 1.0.0");
  program = startProgram(tolvenmarch, { TOLVENMARCH_PLATFORM: "sim", TOLVENMARCH_UPDATE_URL: `${origin}/updates/latest.json` });
  main = await connect(await program.port, { token: program.token, label: "main" });
  const checked = await main.call("update_check");
  check(checked.ok && JSON.stringify(checked.value.available) ===
    '{"version":"1.0.0","notes":"","date":"2025-06-01 8:30:00.0 +00:00:00"}', JSON.stringify(checked));
  check(checked.value.configured === true && checked.value.error === null && Number.isInteger(checked.value.checkedAt),
    JSON.stringify(checked));
  const told = await main.waitFor((m) => m.event === "update:status");
  check(JSON.stringify(told.payload) === JSON.stringify(checked.value), JSON.stringify(told));
  check(cloud.requests.some((r) => r.target === "/updates/latest.json"), JSON.stringify(cloud.requests));
  const status = await main.call("update_status");
  check(JSON.stringify(status.value) === JSON.stringify(checked.value), JSON.stringify(status));
  main.close();
  console.log("update bridge check passed");
} catch (e) {
  console.error(e.message, program ? program.stderr() : "");
  process.exitCode = 1;
} finally {
  if (program) program.child.kill("SIGTERM");
  cloud.child.stdin.end();
}
