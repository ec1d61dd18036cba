// The update install on the real Linux desktop platform (run under Xvfb): the program runs from a
// folder installation marked by ".tolvenmarch-install", the fake cloud program serves real packages
// (zstd-compressed tars of an install folder) signed with the key it prints, and each install ends in
// a real restart (the process executes the installed program in its own place):
//   node --experimental-websocket real_install_check.mjs <tolvenmarch> <tolvenmarch_test_fake_cloud>
// Shown: a genuine package signed for another version is refused and nothing changes; a folder left
// by an unpack that never finished is removed at start; a good package takes the folder's place with
// the folder's mode kept, the old tree stays until the new program has started and then goes, and the
// new program holds the log file once; a package whose program cannot be started puts the previous
// program back and starts it.
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, connect, startProgram } from "../../shell/scripts/program.mjs";
import { startCloud } from "../../cloud/scripts/fake_cloud_program.mjs";

const [tolvenmarch, fakeCloud] = process.argv.slice(2);
const root = mkdtempSync(join(tmpdir(), "tolvenmarch-install-"));
const install = join(root, "Tolvenmarch");
const previous = join(root, ".Tolvenmarch.previous");

// Polls `test` every 100 ms for up to `ms`; fails naming `what` when it never holds.
async function until(test, what, ms = 30000) {
  for (let waited = 0; waited < ms; waited += 100) {
    if (test()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out after ${ms} ms waiting for ${what}`);
}

// An install folder with the real program, the marker and a file naming its version, packed as the
// release step packs one; `program` replaces the program's bytes.
function makePackage(version, program) {
  const tree = join(root, `tree-${version}`);
  mkdirSync(tree, { recursive: true });
  if (program === undefined) copyFileSync(tolvenmarch, join(tree, "tolvenmarch"));
  else writeFileSync(join(tree, "tolvenmarch"), program);
  chmodSync(join(tree, "tolvenmarch"), 0o755);
  writeFileSync(join(tree, ".tolvenmarch-install"), "");
  writeFileSync(join(tree, `version-${version}`), version);
  mkdirSync(join(root, "packages"), { recursive: true });
  const file = join(root, "packages", `tolvenmarch-${version}-linux-x86_64.tar.zst`);
  execFileSync("bash", ["-c", `tar -C '${tree}' -cf - . | zstd -q -1 -T0 -o '${file}'`]);
  return file;
}

// The "test bridge listening" lines the process (and the programs it became) printed so far.
const bridgeLines = (program) => [...program.stdout().matchAll(/test bridge listening on 127\.0\.0\.1:(\d+)/g)].map((m) => Number(m[1]));

// The process's descriptors open on the log file.
function logDescriptors(pid) {
  const folder = `/proc/${pid}/fd`;
  return readdirSync(folder).filter((fd) => {
    try {
      return readlinkSync(join(folder, fd)).endsWith(".log");
    } catch {
      return false;
    }
  }).length;
}

const cloud = startCloud(fakeCloud);

let program;
const deadline = setTimeout(() => {
  console.error("timed out", program ? program.stderr() : "");
  program?.child.kill("SIGKILL");
  process.exit(1);
}, 170000);
try {
  const origin = await cloud.origin;
  mkdirSync(install);
  copyFileSync(tolvenmarch, join(install, "tolvenmarch"));
  chmodSync(join(install, "tolvenmarch"), 0o755);
  writeFileSync(join(install, ".tolvenmarch-install"), "");
  writeFileSync(join(install, "version-0.9.0"), "0.9.0");
  chmodSync(install, 0o755);
  // What a kill during an unpack leaves behind.
  mkdirSync(join(root, ".Tolvenmarch.update-Ab12Cd", "lib"), { recursive: true });
  writeFileSync(join(root, ".Tolvenmarch.update-Ab12Cd", "lib", "part.bin"), Buffer.alloc(200000));
  const env = { TOLVENMARCH_UPDATE_URL: `${origin}/updates/latest.json`, TOLVENMARCH_TEST_UPDATE_KEY: await cloud.updateKey };
  const good = makePackage("1.0.0");
  const broken = makePackage("1.0.1", "no program at all\n");

  // A genuine package signed for 0.8.0, offered as 1.0.0: refused, nothing changes.
  await cloud.script(`release-file 1.0.0 ${good} 0.8.0`);
  program = startProgram(join(install, "tolvenmarch"), env);
  let main = await connect(await program.port, { token: program.token, label: "main" });
  await until(() => !existsSync(join(root, ".Tolvenmarch.update-Ab12Cd")), "the stale unpack folder to go at start");
  const refused = await main.call("update_install", { onEvent: { channel: 1 } });
  check(!refused.ok && refused.error === "the update's signature is for another version", JSON.stringify(refused));
  check(existsSync(join(install, "version-0.9.0")) && !existsSync(join(install, "version-1.0.0")), "the installation is unchanged");
  check(readdirSync(root).sort().join(",") === "Tolvenmarch,packages,tree-1.0.0,tree-1.0.1", readdirSync(root).join(","));
  check((await main.call("update_status")).ok, "the program still answers");
  main.close();
  program.child.kill("SIGTERM");
  await new Promise((resolve) => program.child.once("exit", resolve));

  // The good package: installed, the program restarts into it in the same process.
  await cloud.script(`release-file 1.0.0 ${good}`);
  program = startProgram(join(install, "tolvenmarch"), env);
  const pid = program.child.pid;
  main = await connect(await program.port, { token: program.token, label: "main" });
  main.call("update_install", { onEvent: { channel: 1 } }).catch(() => {});
  await until(() => bridgeLines(program).length >= 2, "the restarted program's test bridge", 60000);
  check(program.child.exitCode === null, "the process goes on as the new program");
  check(existsSync(join(install, "version-1.0.0")) && !existsSync(join(install, "version-0.9.0")), "the new tree is in place");
  check((statSync(install).mode & 0o777) === 0o755, `the folder keeps its mode: ${(statSync(install).mode & 0o777).toString(8)}`);
  await until(() => !existsSync(previous), "the previous tree to go once the new program has started");
  const after = await connect(bridgeLines(program)[1], { token: program.token, label: "main" });
  check((await after.call("update_status")).ok, "the new program answers");
  const held = logDescriptors(pid);
  check(held === 1, `the new program holds the log file once, not ${held} times`);

  // A package whose program cannot be started: the previous one is put back and started.
  await cloud.script(`release-file 1.0.1 ${broken}`);
  after.call("update_install", { onEvent: { channel: 1 } }).catch(() => {});
  await until(() => bridgeLines(program).length >= 3, "the previous program started again", 60000);
  check(program.stderr().includes("starting the previous version again") || program.stdout().includes("starting the previous version again"),
    "the fall-back is logged");
  check(existsSync(join(install, "version-1.0.0")) && !existsSync(join(install, "version-1.0.1")), "the previous tree is back");
  await until(() => !existsSync(previous), "the unusable tree to go once the previous program has started");
  const again = await connect(bridgeLines(program)[2], { token: program.token, label: "main" });
  check((await again.call("update_status")).ok, "the previous program answers");
  again.close();
  console.log("real install check passed");
} catch (e) {
  console.error(e.message, program ? program.stderr().slice(-3000) : "");
  process.exitCode = 1;
} finally {
  clearTimeout(deadline);
  if (program) program.child.kill("SIGTERM");
  cloud.child.stdin.end();
  rmSync(root, { recursive: true, force: true });
}
