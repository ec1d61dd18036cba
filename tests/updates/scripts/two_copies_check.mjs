// Two copies of the program on one install folder, as two users' sessions share one writable
// installation (each with its own home, data folders and session bus), on the real Linux platform
// under Xvfb, with the fake cloud program offering a real package. The first copy's flushes under
// the folder beside the install folder wait while a flag file says "hold"
// (tests/helpers/preload/slow_flush.cpp), so a second copy starts at a known step of the first's
// update:
//   - while the first's update is unpacked (its sync held): the second starts normally and leaves
//     the unpacked folder alone;
//   - while the first's new version has taken the folder's place but not yet reported (its folder
//     flush held): a third copy leaves the replaced tree, which the waiting program holds for the
//     way back; once the report is through, the first copy runs the new version, its status has no
//     error, the new version removes the replaced tree, and the second copy runs on;
//   - when the first is killed while its update is unpacked: the second copy's start removes what
//     the dead copy left.
//   node --experimental-websocket two_copies_check.mjs <tolvenmarch> <tolvenmarch_test_fake_cloud> \
//        <tolvenmarch_test_slow_flush>
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, connect, running as alive, startProgram, until } from "../../shell/scripts/program.mjs";
import { startCloud } from "../../cloud/scripts/fake_cloud_program.mjs";
import { bridgeLines, folderInstallation, installedPids } from "./installed_program.mjs";

const [tolvenmarch, fakeCloud, slowFlush] = process.argv.slice(2);
const work = realpathSync(mkdtempSync(join(tmpdir(), "tolvenmarch-two-")));
const settings = { onboarded: true, language: "vi", autoUpdateCheck: false };

const cloud = startCloud(fakeCloud);
const started = [];  // every program process this check started or saw start, ended at the end
let env;

// A fresh install folder of 0.9.0 in a folder of its own, and the flag file of its copy's flushes.
function freshInstall(name) {
  const root = join(work, name);
  const install = join(root, "Tolvenmarch");
  folderInstallation(tolvenmarch, install, "0.9.0");
  const flag = join(work, `${name}-flush`);
  writeFileSync(flag, "hold");
  return { root, install, flag };
}

// What updates left beside the install folder.
const leftovers = (root) => readdirSync(root).filter((name) => name.startsWith(".Tolvenmarch."));

// The folder the update unpacks into: beside the install folder and with files in it (a probe's two
// folders stay empty).
function unpacking(root) {
  for (const name of leftovers(root)) {
    try {
      if (readdirSync(join(root, name)).length > 0) return join(root, name);
    } catch {}  // a probe's folder, gone again
  }
  return null;
}

// The first copy: started from the install folder on the test's own session bus, its flushes held
// by `flag`; its update installing from the page.
async function startFirst({ root, install, flag }) {
  const first = startProgram(join(install, "tolvenmarch"), {
    ...env, LD_PRELOAD: slowFlush, SLOW_FLUSH_UNDER: root, SLOW_FLUSH_WHILE: flag,
  }, { args: ["--background"], settings });
  started.push(first.child.pid);
  const main = await connect(await first.port, { token: first.token, label: "main" });
  main.call("update_install", { onEvent: { channel: 1 } }).catch(() => {});
  const staged = await until(() => unpacking(root), "the first copy's update to unpack", 120000);
  return { first, main, staged };
}

// The program process that dbus-run-session `pid` runs (beside its bus daemon).
function programUnder(pid) {
  for (const name of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parent === pid && readlinkSync(`/proc/${name}/exe`).includes("tolvenmarch")) return Number(name);
    } catch {}  // gone meanwhile
  }
  return null;
}

// Another copy on the same install folder: a home and a session bus of its own. Answers once it has
// finished its setup and its tidy has said `line`, with the copy's program process.
async function startAnother(install, line) {
  const other = startProgram("dbus-run-session", env, { args: ["--", join(install, "tolvenmarch"), "--background"], settings });
  started.push(other.child.pid);
  const port = await other.port;
  const pid = await until(() => programUnder(other.child.pid), "the other copy's program process");
  started.push(pid);
  await until(() => other.stdout().includes(line), `the other copy's tidy to say "${line}"`, 60000);
  const main = await connect(port, { token: other.token, label: "main" });
  const status = (await main.call("update_status")).value;
  check(status.configured === true && status.error === null, `the other copy starts normally: ${JSON.stringify(status)}`);
  return { other, main, pid };
}

// Ends another copy as a logout would, and waits until its program and its bus are gone.
async function endAnother({ other, main, pid }) {
  main.close();
  process.kill(pid, "SIGTERM");
  await until(() => !alive(pid) && (other.child.exitCode !== null || other.child.signalCode !== null), "the other copy to end", 30000);
}

// The first copy's new version runs, the old process has ended, the folder holds the new tree, the
// new version's status has no error and nothing is left beside the folder.
async function checkUpdated(first, install, root, what) {
  await until(() => bridgeLines(first).length >= 2, `${what}: the new version's test bridge`, 120000);
  await until(() => first.child.exitCode !== null, `${what}: the old process to end once the new version has started`, 30000);
  check(first.child.exitCode === 0, `${what}: the old process ends well: ${first.child.exitCode}`);
  check(existsSync(join(install, "version-1.0.0")) && !existsSync(join(install, "version-0.9.0")), `${what}: the new tree is in place`);
  const pids = installedPids(install);
  check(pids.length === 1, `${what}: one process runs the new version: ${pids}`);
  started.push(pids[0]);
  const current = await connect(bridgeLines(first)[1], { token: first.token, label: "main" });
  const status = (await current.call("update_status")).value;
  check(status.error === null && status.configured === true, `${what}: the new version's status has no error: ${JSON.stringify(status)}`);
  await until(() => leftovers(root).length === 0, `${what}: the replaced tree to go`);
  current.close();
}

// Ends every process started so far as a logout does, and waits for each; one that does not end on
// SIGTERM within 30 s is killed and fails the check.
async function endAll() {
  const ending = started.splice(0).filter(alive);
  const commands = new Map(ending.map((pid) => [pid, commandOf(pid)]));
  for (const pid of ending) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {}
  }
  try {
    await until(() => !ending.some(alive), "the started processes to end on SIGTERM", 30000);
  } catch {
    const left = ending.filter(alive);
    for (const pid of left) process.kill(pid, "SIGKILL");
    throw new Error(`did not end on SIGTERM: ${left.map((pid) => `${pid} ${commands.get(pid)}`).join("; ")}`);
  }
}

const commandOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ").trim();
  } catch {
    return "";
  }
};

const deadline = setTimeout(() => {
  console.error("timed out");
  for (const pid of started) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
  process.exit(1);
}, 600000);
try {
  const origin = await cloud.origin;
  const tree = folderInstallation(tolvenmarch, join(work, "tree-1.0.0"), "1.0.0");
  const packageFile = join(work, "tolvenmarch-1.0.0-linux-x86_64.tar.zst");
  execFileSync("bash", ["-c", `tar -C '${tree}' -cf - . | zstd -q -1 -T0 -o '${packageFile}'`]);
  await cloud.script(`release-file 1.0.0 ${packageFile}`);
  env = { TOLVENMARCH_UPDATE_URL: `${origin}/updates/latest.json`, TOLVENMARCH_TEST_UPDATE_KEY: await cloud.updateKey };

  {
    const what = "two copies";
    const place = freshInstall("shared");
    const { first, main, staged } = await startFirst(place);
    const inUse = `${staged} is in use by another process; it stays`;
    // The second copy starts while the first's update unpacks: it leaves the folder alone.
    const second = await startAnother(place.install, inUse);
    check(existsSync(join(staged, "version-1.0.0")), `${what}: the unpacked update survives the other copy's start`);
    // The new version is held between its swap and its report: the replaced tree waits under the
    // unpacked folder's name, held by the waiting program.
    writeFileSync(place.flag, `hold ${place.root}`);
    await until(() => existsSync(join(place.install, "version-1.0.0")), `${what}: the new version to take the folder's place`, 120000);
    check(first.child.exitCode === null && existsSync(join(staged, "version-0.9.0")), `${what}: the old process waits for the report`);
    const third = await startAnother(place.install, inUse);
    check(existsSync(join(staged, "version-0.9.0")), `${what}: the replaced tree survives another copy's start while the new version starts`);
    await endAnother(third);
    writeFileSync(place.flag, "0");
    main.close();
    await checkUpdated(first, place.install, place.root, what);
    check(alive(second.pid), `${what}: the other copy runs on`);
    check((await second.main.call("update_status")).ok, `${what}: the other copy answers`);
    await endAnother(second);
    await endAll();
  }

  // A copy killed while its update unpacks: nothing holds the folder any more, and the next copy's
  // start removes it.
  {
    const place = freshInstall("killed");
    const { first, main, staged } = await startFirst(place);
    main.close();
    first.child.kill("SIGKILL");
    await until(() => first.child.exitCode !== null || first.child.signalCode !== null, "the first copy to end on SIGKILL");
    check(existsSync(staged), "the dead copy's unpacked update is still there");
    const next = await startAnother(place.install, `removed ${staged}, left by an update`);
    check(!existsSync(staged), "the next copy's start removed what the dead copy left");
    check(existsSync(join(place.install, "version-0.9.0")), "the installation is unchanged");
    await endAnother(next);
    await endAll();
  }
  console.log("two copies check passed");
} catch (e) {
  console.error(e.message);
  process.exitCode = 1;
} finally {
  clearTimeout(deadline);
  await endAll().catch((e) => {
    console.error(e.message);
    process.exitCode = 1;
  });
  cloud.child.stdin.end();
  rmSync(work, { recursive: true, force: true });
  // What a killed copy's own processes (its web engine) still hold of its output is not waited for.
  process.exit();
}
