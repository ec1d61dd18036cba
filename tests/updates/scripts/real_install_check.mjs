// The update install on the real Linux desktop platform (run under Xvfb): the program runs from a
// folder installation marked by ".tolvenmarch-install", the fake cloud program serves real packages
// (zstd-compressed tars of an install folder) signed with the key it prints, and each install ends in
// a real restart (the process starts the installed program and waits for it to finish its setup):
//   node --experimental-websocket real_install_check.mjs <tolvenmarch> <tolvenmarch_test_fake_cloud> \
//        <tolvenmarch_test_broken_start> <tolvenmarch_test_missing_library> <tolvenmarch_test_refuse_exchange>
// Shown: a genuine package signed for another version is refused and nothing changes; on a file
// system that cannot swap two folders in one step (a preloaded renameat2 that refuses
// RENAME_EXCHANGE) the install is refused with the reason and the program runs on, never restarted;
// a folder left
// by an unpack that never finished is removed at start; a good package takes the folder's place with
// the folder's mode kept, the new program runs on once it has started and the old process ends, the
// old tree goes, the new program holds the log file once, and its hotkey (Ctrl+Alt+J through XTest)
// opens the popup. Then three new builds that cannot run (one that exits 1, one that lacks a shared
// library and ends with 127, one that crashes at start): each time the previous program runs again
// in the same process from the folder as it was, the user is told (the main window shows, from a
// background start, and the status says why), the unusable tree goes and that version is not offered
// again. Last, a new build that hangs at start while the session ends (every process killed at once,
// then a logout's SIGTERM to both): the next start runs the version that had started, removes the
// unpacked build and offers it again. And left alone: the waiting program lives through its whole
// wait (60 s, long enough for every timer of the program to fire in it), stops the hanging build and
// runs again in the same process, which answers; the version is offered again.
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, connect, startProgram } from "../../shell/scripts/program.mjs";
import { startCloud } from "../../cloud/scripts/fake_cloud_program.mjs";

const [tolvenmarch, fakeCloud, crashAtStart, missingLibrary, refuseExchange] = process.argv.slice(2);
const root = mkdtempSync(join(tmpdir(), "tolvenmarch-install-"));
const install = join(root, "Tolvenmarch");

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

// The processes running the installed program (the program the folder holds now).
function installedPids() {
  const program = join(install, "tolvenmarch");
  return readdirSync("/proc").filter((name) => /^\d+$/.test(name)).map(Number).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === program;
    } catch {
      return false;
    }
  });
}

// What updates left beside the install folder (an unpacked build, the tree it replaced).
const leftovers = () => readdirSync(root).filter((name) => name.startsWith(".Tolvenmarch."));

// The process's parent and its state letter ("Z" for one that has ended), from /proc; none once gone.
function processFacts(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return { state: fields[0], parent: Number(fields[1]) };
  } catch {
    return null;
  }
}
const alive = (pid) => { const facts = processFacts(pid); return facts !== null && facts.state !== "Z"; };
const commandOf = (pid) => { try { return readFileSync(`/proc/${pid}/cmdline`, "utf8"); } catch { return ""; } };
const childrenOf = (pid) => readdirSync("/proc").filter((name) => /^\d+$/.test(name)).map(Number)
  .filter((child) => processFacts(child)?.parent === pid && alive(child));

// Whether the process shows a window titled "Tolvenmarch" (the main window) on the display.
function mainWindowShown(pid) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Tolvenmarch$"],
      { encoding: "utf8", timeout: 10000, stdio: ["ignore", "pipe", "ignore"] }).trim() !== "";
  } catch {
    return false;
  }
}

const cloud = startCloud(fakeCloud);

let program;
let running = null;  // the process the installed program runs in once the first one has ended
const deadline = setTimeout(() => {
  console.error("timed out", program ? program.stderr() : "");
  program?.child.kill("SIGKILL");
  if (running) process.kill(running, "SIGKILL");
  process.exit(1);
}, 600000);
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

  // A genuine package signed for 0.8.0, offered as 1.0.0: refused, nothing changes.
  await cloud.script(`release-file 1.0.0 ${good} 0.8.0`);
  program = startProgram(join(install, "tolvenmarch"), env);
  let main = await connect(await program.port, { token: program.token, label: "main" });
  await until(() => !existsSync(join(root, ".Tolvenmarch.update-Ab12Cd")), "the stale unpack folder to go at start");
  const refused = await main.call("update_install", { onEvent: { channel: 1 } });
  check(!refused.ok && refused.error === "the update's signature is for another version", JSON.stringify(refused));
  check(existsSync(join(install, "version-0.9.0")) && !existsSync(join(install, "version-1.0.0")), "the installation is unchanged");
  check(readdirSync(root).sort().join(",") === "Tolvenmarch,packages,tree-1.0.0", readdirSync(root).join(","));
  check((await main.call("update_status")).ok, "the program still answers");
  main.close();
  program.child.kill("SIGTERM");
  await new Promise((resolve) => program.child.once("exit", resolve));

  // A file system that cannot swap two folders in one step: the install is refused with the reason,
  // before anything restarts; the program runs on and nothing is left beside the folder.
  await cloud.script(`release-file 1.0.0 ${good}`);
  program = startProgram(join(install, "tolvenmarch"), { ...env, LD_PRELOAD: refuseExchange });
  main = await connect(await program.port, { token: program.token, label: "main" });
  const unswappable = await main.call("update_install", { onEvent: { channel: 1 } });
  check(!unswappable.ok && unswappable.error.includes("cannot swap two folders in one step (Invalid argument)"), JSON.stringify(unswappable));
  check(existsSync(join(install, "version-0.9.0")) && !existsSync(join(install, "version-1.0.0")), "the installation is unchanged");
  check(readdirSync(root).sort().join(",") === "Tolvenmarch,packages,tree-1.0.0", readdirSync(root).join(","));
  check((await main.call("update_status")).ok, "the program still answers after the refused install");
  check(program.child.exitCode === null && bridgeLines(program).length === 1, "the program was never restarted");
  main.close();
  program.child.kill("SIGTERM");
  await new Promise((resolve) => program.child.once("exit", resolve));

  // The good package: installed; the new program starts, finishes its setup and runs on, and the old
  // process ends. An onboarded user's background start: no window shows. No scheduled check runs
  // (it would replace the status's error with its own outcome).
  await cloud.script(`release-file 1.0.0 ${good}`);
  const settings = { onboarded: true, language: "vi", autoUpdateCheck: false };
  program = startProgram(join(install, "tolvenmarch"), env, { args: ["--background"], settings });
  main = await connect(await program.port, { token: program.token, label: "main" });
  main.call("update_install", { onEvent: { channel: 1 } }).catch(() => {});
  await until(() => bridgeLines(program).length >= 2, "the restarted program's test bridge", 90000);
  await until(() => program.child.exitCode !== null, "the old process to end once the new program has started", 30000);
  check(program.child.exitCode === 0, `the old process ends well: ${program.child.exitCode}`);
  check(existsSync(join(install, "version-1.0.0")) && !existsSync(join(install, "version-0.9.0")), "the new tree is in place");
  check((statSync(install).mode & 0o777) === 0o755, `the folder keeps its mode: ${(statSync(install).mode & 0o777).toString(8)}`);
  await until(() => leftovers().length === 0, "the previous tree to go once the new program has started");
  const pids = installedPids();
  check(pids.length === 1, `one process runs the new program: ${pids}`);
  running = pids[0];
  let current = await connect(bridgeLines(program)[1], { token: program.token, label: "main" });
  check((await current.call("update_status")).value.error === null, "the new program reports no failure");
  check(!mainWindowShown(running), "a background start shows no window");
  const held = logDescriptors(running);
  check(held === 1, `the new program holds the log file once, not ${held} times`);
  // The new program holds its hotkeys: the Ctrl+Alt+J chord, pressed through XTest, opens the popup.
  const popup = await connect(bridgeLines(program)[1], { token: program.token, label: "popup" });
  execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+alt+j"], { timeout: 10000 });
  const open = await popup.waitFor((m) => m.event === "popup:open", 30000);
  check(typeof open.payload.id === "number", `the hotkey opens the popup after the update: ${JSON.stringify(open.payload)}`);
  popup.close();

  // New builds that cannot run: each time the working program comes back in the same process.
  const broken = [
    ["1.0.1", () => makePackage("1.0.1", "#!/bin/sh\nexit 1\n"), "with exit status 1"],
    ["1.0.2", () => makePackage("1.0.2", readFileSync(missingLibrary)), "with exit status 127"],
    ["1.0.3", () => makePackage("1.0.3", readFileSync(crashAtStart)), "on signal 11 (Segmentation fault)"],
  ];
  for (const [version, make, why] of broken) {
    const lines = bridgeLines(program).length;
    await cloud.script(`release-file ${version} ${make()}`);
    check((await current.call("update_check")).value.available?.version === version, `${version} is offered`);
    current.call("update_install", { onEvent: { channel: 1 } }).catch(() => {});
    await until(() => bridgeLines(program).length > lines, `the previous program started again after ${version}`, 90000);
    check(installedPids().includes(running), `the previous program runs again in the same process (${version}): ${installedPids()} not ${running}`);
    await until(() => program.stderr().includes(`the update could not be started: the new version ended at start ${why}\n`),
      `the program to say why ${version} did not run`);
    check(existsSync(join(install, "version-1.0.0")) && !existsSync(join(install, `version-${version}`)), `the previous tree is back (${version})`);
    await until(() => leftovers().length === 0, `the unusable tree of ${version} to go once the previous program has started`);
    current.close();
    current = await connect(bridgeLines(program).at(-1), { token: program.token, label: "main" });
    const status = (await current.call("update_status")).value;
    check(typeof status.error === "string" && status.error.startsWith(`version ${version} could not be started (`) && status.error.includes(why),
      `the status says why ${version} did not run: ${status.error}`);
    await until(() => mainWindowShown(running), `the main window to show after ${version} did not run`);
    const again = (await current.call("update_check")).value;
    check(again.available === null, `${version} is not offered again: ${JSON.stringify(again)}`);
  }

  // A new build that hangs at start, and the session ends while the program waits for it.
  await cloud.script(`release-file 1.0.4 ${makePackage("1.0.4", "#!/bin/sh\nexec sleep 600\n")}`);
  for (const [how, signal] of [["every process killed at once", "SIGKILL"], ["a logout", "SIGTERM"]]) {
    check((await current.call("update_check")).value.available?.version === "1.0.4", `1.0.4 is offered before ${how}`);
    current.call("update_install", { onEvent: { channel: 1 } }).catch(() => {});
    await until(() => childrenOf(running).some((pid) => commandOf(pid).startsWith("sleep\0")), `the hanging build to start (${how})`, 90000);
    current.close();
    const session = [running, ...childrenOf(running)];
    for (const pid of session) process.kill(pid, signal);
    await until(() => session.every((pid) => !alive(pid)), `every process to end (${how})`);
    const folders = program.folders;
    program = startProgram(join(install, "tolvenmarch"), { ...env, ...folders }, { args: ["--background"] });
    current = await connect(await program.port, { token: program.token, label: "main" });
    running = program.child.pid;
    check(existsSync(join(install, "version-1.0.0")) && !existsSync(join(install, "version-1.0.4")), `the version that had started runs after ${how}`);
    await until(() => leftovers().length === 0, `the unpacked build to go after ${how}`);
    const status = (await current.call("update_check")).value;
    check(status.error === null && status.available?.version === "1.0.4", `after ${how} nothing is blamed and 1.0.4 is offered again: ${JSON.stringify(status)}`);
  }

  // The hanging build left alone: at the end of the wait it is stopped, and the program that waited
  // runs again in the same process.
  {
    check((await current.call("update_check")).value.available?.version === "1.0.4", "1.0.4 is offered before it is left alone");
    const installed = Date.now();
    current.call("update_install", { onEvent: { channel: 1 } }).catch(() => {});
    await until(() => childrenOf(running).some((pid) => commandOf(pid).startsWith("sleep\0")), "the hanging build to start", 90000);
    const hanging = childrenOf(running).filter((pid) => commandOf(pid).startsWith("sleep\0"));
    current.close();
    await until(() => bridgeLines(program).length >= 2, "the program to run again after the wait", 110000 - (Date.now() - installed));
    check(program.child.exitCode === null && program.child.signalCode === null,
      `the waiting program lived through the wait: ${program.child.exitCode} ${program.child.signalCode}`);
    check(installedPids().includes(running) && hanging.every((pid) => !alive(pid)), `the hanging build is stopped: ${hanging}`);
    check(program.stderr().includes("the update could not be started: the new version did not finish starting within 60 s\n"),
      "the program says why 1.0.4 did not run");
    current = await connect(bridgeLines(program).at(-1), { token: program.token, label: "main" });
    const told = (await current.call("update_status")).value;
    check(typeof told.error === "string" && told.error.startsWith("version 1.0.4 did not get to start (the new version did not finish starting within 60 s)"),
      `the status says why 1.0.4 did not run: ${told.error}`);
    const again = (await current.call("update_check")).value;
    check(again.available?.version === "1.0.4", `1.0.4 is offered again after one slow start: ${JSON.stringify(again)}`);
    check(existsSync(join(install, "version-1.0.0")) && !existsSync(join(install, "version-1.0.4")), "the version that had started is in place");
    await until(() => leftovers().length === 0, "the hanging build's tree to go");
  }
  current.close();
  console.log("real install check passed");
} catch (e) {
  console.error(e.message, program ? program.stderr().slice(-3000) : "");
  process.exitCode = 1;
} finally {
  clearTimeout(deadline);
  if (program) program.child.kill("SIGTERM");
  if (running) {
    try {
      process.kill(running, "SIGTERM");
    } catch {}
  }
  cloud.child.stdin.end();
  rmSync(root, { recursive: true, force: true });
}
