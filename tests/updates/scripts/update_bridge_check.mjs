// The update status, check and install through the test bridge on the simulated desktop, against
// the fake cloud program's release storage:
//   node --experimental-websocket update_bridge_check.mjs <tolvenmarch> <tolvenmarch_test_fake_cloud>
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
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
  await cloud.script("release 1.0.0");
  // A build without a key of its own takes the fake's key; without either, updates are off.
  program = startProgram(tolvenmarch, {
    TOLVENMARCH_PLATFORM: "sim",
    TOLVENMARCH_UPDATE_URL: `${origin}/updates/latest.json`,
    TOLVENMARCH_TEST_UPDATE_KEY: await cloud.updateKey,
  });
  main = await connect(await program.port, { token: program.token, label: "main" });
  const checked = await main.call("update_check");
  check(checked.ok && JSON.stringify(checked.value.available) ===
    '{"version":"1.0.0","notes":"","date":"2025-06-01 8:30:00.0 +00:00:00"}', JSON.stringify(checked));
  check(checked.value.configured === true && checked.value.error === null && Number.isInteger(checked.value.checkedAt),
    JSON.stringify(checked));
  const told = await main.waitFor((m) => m.event === "update:status");
  check(JSON.stringify(told.payload) === JSON.stringify(checked.value), JSON.stringify(told));
  // The fake's line for a request comes through its own pipe: it may reach us after the program's reply.
  await cloud.waitFor((r) => r.target === "/updates/latest.json", "/updates/latest.json");
  const status = await main.call("update_status");
  check(JSON.stringify(status.value) === JSON.stringify(checked.value), JSON.stringify(status));

  // A genuine package signed for an older version, offered as 1.0.1: refused before the installer.
  const older = join(mkdtempSync(join(tmpdir(), "tolvenmarch-package-")), "tolvenmarch-1.0.1-linux-x86_64.tar.zst");
  writeFileSync(older, Buffer.alloc(5000, 7));
  await cloud.script(`release-file 1.0.1 ${older} 0.8.0`);
  const offered = (await main.call("update_check")).value.available?.version;
  check(offered === "1.0.1", `the check offers 1.0.1, not ${offered}`);
  const refused = await main.call("update_install", { onEvent: { channel: 2 } });
  check(!refused.ok && refused.error === "the update's signature is for another version", JSON.stringify(refused));
  check(!program.stdout().includes("sim installer: installed"), "nothing was installed");
  await cloud.script("release 1.0.0");
  main.close();
  program.child.kill("SIGTERM");
  await new Promise((resolve) => program.child.once("exit", resolve));

  // The install streams its progress, then "installing"; the sim installer takes the package and
  // the program ends with 0.
  await cloud.script("package pieces 50");
  program = startProgram(tolvenmarch, {
    TOLVENMARCH_PLATFORM: "sim",
    TOLVENMARCH_UPDATE_URL: `${origin}/updates/latest.json`,
    TOLVENMARCH_TEST_UPDATE_KEY: await cloud.updateKey,
  });
  const ended = new Promise((resolve) => program.child.once("exit", (code) => resolve(code)));
  main = await connect(await program.port, { token: program.token, label: "main" });
  // The program ends right after the install; what it sent before, the reply last, reaches the page
  // before the bridge closes the connection.
  const installed = await main.call("update_install", { onEvent: { channel: 1 } });
  check(installed.ok && installed.value === null, JSON.stringify(installed));
  await main.whenClosed;
  const streamed = main.messages.filter((m) => m.channel === 1).map((m) => m.message);
  check(streamed.at(-1)?.type === "installing", JSON.stringify(streamed.at(-1)));
  const progress = streamed.slice(0, -1);
  check(progress.length >= 4 && progress.every((m) => m.type === "progress" && m.total === 3000000), JSON.stringify(streamed.slice(0, 3)));
  check(progress.every((m, i) => i === 0 || m.downloaded > progress[i - 1].downloaded), "downloaded grows");
  check(progress[progress.length - 1].downloaded === 3000000, JSON.stringify(progress[progress.length - 1]));
  const code = await ended;
  check(code === 0, `the program ended with ${code}`);
  const log = program.stdout();
  const installing = log.indexOf("installing update 1.0.0");
  check(installing >= 0 && log.indexOf("sim installer: installed a package of 3000000 bytes") > installing, log.slice(-2000));
  check(log.includes("sim installer: restart"), log.slice(-2000));
  console.log("update bridge check passed");
} catch (e) {
  console.error(e.message, program ? program.stderr() : "");
  process.exitCode = 1;
} finally {
  if (program) program.child.kill("SIGTERM");
  cloud.child.stdin.end();
}
