// An install folder that the system keeps in place, on the real Linux platform (under Xvfb with a
// session bus of its own), with the fake cloud program offering a real package.
//   shim:  a plain folder, with a preloaded renameat2 (tests/helpers/preload/refuse_exchange.cpp)
//          that refuses only a swap naming the install folder, with EBUSY: fresh folders beside it
//          swap, so the install goes ahead; the new program is refused the folder's place, ends by
//          itself, and the old one runs again. Its status says why (no signal, no "did not get to
//          start"); no check offers the package, no install from the page downloads it, the tray has
//          no update item, and Ctrl+Alt+J (through XTest) opens the popup.
//   mount: the install folder is a tmpfs mount point (needs root; exits 77 when it cannot mount):
//          the first check says why, before anything is downloaded, and so do the page's installs;
//          the tray has no item and the hotkey opens the popup. Then the same tree in a plain folder
//          updates: the new program takes the folder's place.
//   vanished: the shim fails the install folder's own swap with ENOENT, as when a folder is gone:
//          no refusal. The new program ends by itself, the old one runs again in the same process
//          with no error in its status and no window, the record is gone, the next check offers the
//          update again (also on the tray), Ctrl+Alt+J opens the popup, and once swaps work the same
//          install takes the place.
//   node --experimental-websocket refused_folder_check.mjs shim|mount|vanished <tolvenmarch> \
//        <tolvenmarch_test_fake_cloud> <tolvenmarch_test_refuse_exchange> <tolvenmarch_test_tray_host>
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, connect, endProgram, startProgram, until } from "../../shell/scripts/program.mjs";
import { startCloud } from "../../cloud/scripts/fake_cloud_program.mjs";
import { bridgeLines, folderInstallation, installedPids, mainWindowShown, startTrayHost } from "./installed_program.mjs";

const [mode, tolvenmarch, fakeCloud, refuseExchange, trayHost] = process.argv.slice(2);
const root = realpathSync(mkdtempSync(join(tmpdir(), "tolvenmarch-refused-")));
const install = join(root, "Tolvenmarch");
const tail = "which installing an update needs; updates cannot be installed in this folder";
const refusal = (why) => `the install folder ${install} cannot be exchanged for another folder (${why}), ${tail}`;
const isPackage = (request) => request.target.endsWith(".tar.zst");

const programTree = (folder, version) => folderInstallation(tolvenmarch, folder, version);

let mounted = false;
function mountTmpfs() {
  mkdirSync(install);
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=256m", "tmpfs", install], { stdio: ["ignore", "ignore", "pipe"] });
    mounted = true;
  } catch (e) {
    return String(e.stderr || e.message).trim();
  }
  return null;
}
function unmount() {
  if (!mounted) return;
  execFileSync("umount", ["-l", install]);
  mounted = false;
}

// The status of a copy whose install folder cannot be exchanged, for `said`.
function checkRefused(status, said, what) {
  check(status.configured === false && status.available === null && status.error === said, `${what}: ${JSON.stringify(status)}`);
  check(!/signal|did not get to start|Killed/.test(status.error), `${what}: no kill is told`);
}

// What the user can still do once nothing can be installed: no later check offers, no install from
// the page downloads, the tray has no update item, and the hotkey opens the popup.
async function checkNothingInstalls(cloud, program, port, host, said, what) {
  const main = await connect(port, { token: program.token, label: "main" });
  const packagesBefore = cloud.requests.filter(isPackage).length;
  checkRefused((await main.call("update_status")).value, said, `${what}: the status`);
  checkRefused((await main.call("update_check")).value, said, `${what}: a later check`);
  const again = await main.call("update_install", { onEvent: { channel: 2 } });
  check(!again.ok && again.error === said, `${what}: a later install is refused: ${JSON.stringify(again)}`);
  check(cloud.requests.filter(isPackage).length === packagesBefore, `${what}: nothing more is downloaded`);
  check(!(await host.menu()).some((label) => label.startsWith("Cập nhật lên")), `${what}: the tray offers no update`);
  check(existsSync(join(install, "version-0.9.0")) && !existsSync(join(install, "version-1.0.0")), `${what}: the old program stays`);
  await hotkeyOpensThePopup(port, what);
  main.close();
}

// Ctrl+Alt+J, pressed through XTest, opens the popup of the program behind the bridge at `port`.
async function hotkeyOpensThePopup(port, what) {
  const popup = await connect(port, { token: program.token, label: "popup" });
  execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+alt+j"], { timeout: 10000 });
  const open = await popup.waitFor((m) => m.event === "popup:open", 30000);
  check(typeof open.payload.id === "number", `${what}: the hotkey opens the popup: ${JSON.stringify(open.payload)}`);
  popup.close();
}

// An install from the page has gone through: the new program (the process's `bridges`th test bridge)
// runs, the old process has ended and the folder holds the new tree. Answers the new program's process.
async function tookThePlace(bridges) {
  await until(() => bridgeLines(program).length >= bridges, "the new program's test bridge", 120000);
  await until(() => program.child.exitCode !== null, "the old process to end once the new program has started", 30000);
  check(existsSync(join(install, "version-1.0.0")) && !existsSync(join(install, "version-0.9.0")), "the new tree is in place");
  const pids = installedPids(install);
  check(pids.length === 1, `one process runs the new program: ${pids}`);
  return pids[0];
}

const cloud = startCloud(fakeCloud);
let program;
let host;
let updated = null;
const deadline = setTimeout(() => {
  console.error("timed out", program ? program.stderr().slice(-3000) : "");
  program?.child.kill("SIGKILL");
  if (updated) process.kill(updated, "SIGKILL");
  unmount();
  process.exit(1);
}, 400000);
try {
  if (mode === "mount") {
    const refused = mountTmpfs();
    if (refused !== null) {
      console.log(`skipped: a tmpfs cannot be mounted at the install folder (${refused}); the mount point is not tried`);
      process.exitCode = 77;
      throw null;
    }
  }
  const origin = await cloud.origin;
  programTree(install, "0.9.0");
  const tree = programTree(join(root, "tree-1.0.0"), "1.0.0");
  const packageFile = join(root, "tolvenmarch-1.0.0-linux-x86_64.tar.zst");
  execFileSync("bash", ["-c", `tar -C '${tree}' -cf - . | zstd -q -1 -T0 -o '${packageFile}'`]);
  await cloud.script(`release-file 1.0.0 ${packageFile}`);
  let env = { TOLVENMARCH_UPDATE_URL: `${origin}/updates/latest.json`, TOLVENMARCH_TEST_UPDATE_KEY: await cloud.updateKey };
  if (mode === "shim") env = { ...env, LD_PRELOAD: refuseExchange, REFUSE_EXCHANGE_ERRNO: "EBUSY", REFUSE_EXCHANGE_OF: install };
  const gone = join(root, "swaps-fail");  // while it exists, the install folder's swap fails with ENOENT
  if (mode === "vanished") {
    writeFileSync(gone, "");
    env = { ...env, LD_PRELOAD: refuseExchange, REFUSE_EXCHANGE_ERRNO: "ENOENT", REFUSE_EXCHANGE_OF: install, REFUSE_EXCHANGE_WHILE: gone };
  }
  const settings = { onboarded: true, language: "vi", autoUpdateCheck: false };
  host = startTrayHost(trayHost);
  await host.watching();
  program = startProgram(join(install, "tolvenmarch"), env, { args: ["--background"], settings });
  const first = await connect(await program.port, { token: program.token, label: "main" });
  await host.registered();

  if (mode === "vanished") {
    // The new program cannot take the folder's place, for no refusal: it ends by itself and the old
    // program runs again in the same process, as after a start cut short.
    first.call("update_install", { onEvent: { channel: 1 } }).catch(() => {});
    await until(() => bridgeLines(program).length >= 3, "the old program's test bridge after the new one ended", 120000);
    check(program.child.exitCode === null && installedPids(install).includes(program.child.pid), "the old program runs in the same process");
    check(program.stdout().includes(`could not take the place of ${install} (No such file or directory); the version that waits runs again`),
      "the new program says why it ended");
    check(!/ended at start on signal|Killed/.test(program.stderr()), "the waiting program killed nothing");
    check(cloud.requests.filter(isPackage).length === 1, "one download");
    const record = join(program.folders.XDG_DATA_HOME, "com.tolvenmarch.desktop", "update.json");
    check(!existsSync(record), "no record of a failure is left");
    check(existsSync(join(install, "version-0.9.0")) && !existsSync(join(install, "version-1.0.0")), "the old program stays");
    const back = await connect(bridgeLines(program)[2], { token: program.token, label: "main" });
    const status = (await back.call("update_status")).value;
    check(status.configured === true && status.error === null, `no error, nothing refused: ${JSON.stringify(status)}`);
    const again = (await back.call("update_check")).value;
    check(again.error === null && again.available?.version === "1.0.0", `the update is offered again: ${JSON.stringify(again)}`);
    await until(async () => (await host.menu()).some((label) => label.startsWith("Cập nhật lên")), "the tray to offer the update again");
    check(!mainWindowShown(program.child.pid), "no window tells of a failure");
    await hotkeyOpensThePopup(bridgeLines(program)[2], "after the failed start");
    // Once swaps work again, the same install takes the folder's place.
    rmSync(gone);
    back.call("update_install", { onEvent: { channel: 2 } }).catch(() => {});
    updated = await tookThePlace(4);
    const current = await connect(bridgeLines(program)[3], { token: program.token, label: "main" });
    check((await current.call("update_status")).value.error === null, "the new program reports no failure");
    current.close();
    back.close();
  } else if (mode === "shim") {
    // The install goes ahead; the new program cannot take the folder's place and ends by itself, and
    // the old program runs again in the same process.
    const said = refusal("Device or resource busy");
    first.call("update_install", { onEvent: { channel: 1 } }).catch(() => {});
    await until(() => bridgeLines(program).length >= 3, "the old program's test bridge after the new one ended", 120000);
    check(program.child.exitCode === null && installedPids(install).includes(program.child.pid), "the old program runs in the same process");
    check(!/ended at start on signal|Killed/.test(program.stderr()), "the waiting program killed nothing");
    check(cloud.requests.filter(isPackage).length === 1, "one download");
    const record = JSON.parse(readFileSync(join(program.folders.XDG_DATA_HOME, "com.tolvenmarch.desktop", "update.json"), "utf8"));
    check(record.refused === true && record.error === said && record.told === true, `the record: ${JSON.stringify(record)}`);
    await checkNothingInstalls(cloud, program, bridgeLines(program)[2], host, said, "after the refused start");
  } else {
    const said = refusal("it is a mount point");
    checkRefused((await first.call("update_check")).value, said, "the first check");
    check(cloud.requests.length === 0, `nothing was asked: ${JSON.stringify(cloud.requests)}`);
    await checkNothingInstalls(cloud, program, await program.port, host, said, "on a mount point");
    check(!cloud.requests.some(isPackage), "nothing was downloaded");
    first.close();
    await endProgram(program);
    unmount();

    // The same tree in a plain folder updates.
    rmSync(install, { recursive: true, force: true });
    programTree(install, "0.9.0");
    program = startProgram(join(install, "tolvenmarch"), env, { args: ["--background"], settings });
    const main = await connect(await program.port, { token: program.token, label: "main" });
    main.call("update_install", { onEvent: { channel: 3 } }).catch(() => {});
    updated = await tookThePlace(2);
    main.close();
  }
  console.log(`refused folder check (${mode}) passed`);
} catch (e) {
  if (e !== null) {
    console.error(e.message, program ? program.stderr().slice(-3000) : "");
    process.exitCode = 1;
  }
} finally {
  clearTimeout(deadline);
  if (program) program.child.kill("SIGTERM");
  if (updated) {
    try {
      process.kill(updated, "SIGTERM");
    } catch {}
  }
  host?.child.kill();
  cloud.child.stdin.end();
  if (program) await new Promise((resolve) => (program.child.exitCode !== null ? resolve() : program.child.once("exit", resolve)));
  unmount();
  rmSync(root, { recursive: true, force: true });
}
