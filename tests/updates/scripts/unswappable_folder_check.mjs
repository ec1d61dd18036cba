// An installation on a file system that cannot swap two folders in one step, on the real Linux
// platform (under Xvfb with a session bus of its own): the program runs from a folder marked by
// ".tolvenmarch-install" with a preloaded renameat2 that refuses RENAME_EXCHANGE
// (tests/helpers/preload/refuse_exchange.cpp), once with EINVAL and once with ENOSYS, while the fake
// cloud program offers a real package. After the first install (EINVAL) or the first check (ENOSYS)
// the status says why; no later check offers the package, no install from the page downloads it, and
// the tray has no update item. When the installation stands on a file system that swaps again (the
// shim stops refusing while its flag file is gone), the next check offers the package and the tray
// shows its item. Back on the refusing file system, that item, chosen through a stand-in tray host,
// downloads nothing: the main window shows, the status says why and the item goes; the program runs
// on and its hotkey (Ctrl+Alt+J through XTest) opens the popup. Last the file system swaps again and
// the package installs: the new program takes the folder's place.
//   node --experimental-websocket unswappable_folder_check.mjs <tolvenmarch> <tolvenmarch_test_fake_cloud> \
//        <tolvenmarch_test_refuse_exchange> <tolvenmarch_test_tray_host>
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, connect, endProgram, startProgram, until } from "../../shell/scripts/program.mjs";
import { startCloud } from "../../cloud/scripts/fake_cloud_program.mjs";
import { bridgeLines, folderInstallation, installedPids, mainWindowShown, startTrayHost } from "./installed_program.mjs";

const [tolvenmarch, fakeCloud, refuseExchange, trayHost] = process.argv.slice(2);
const root = mkdtempSync(join(tmpdir(), "tolvenmarch-unswappable-"));
const install = join(root, "Tolvenmarch");
const flag = join(root, "refuse-exchange");  // while it exists, the shim refuses
const updateLabel = "Cập nhật lên phiên bản 1.0.0";

const isPackage = (request) => request.target.endsWith(".tar.zst");
const isManifest = (request) => request.target === "/updates/latest.json";

// The status of a copy whose file system refuses the swap, for `reason` (the refusal's error text).
function checkRefused(status, reason, what) {
  const said = `the file system of ${root} cannot swap two folders in one step (${reason}), which installing an update needs; ` +
    "updates cannot be installed in this folder";
  check(status.configured === false && status.available === null && status.error === said, `${what}: ${JSON.stringify(status)}`);
  return said;
}

const programTree = (folder, version) => folderInstallation(tolvenmarch, folder, version);

const cloud = startCloud(fakeCloud);
let program;
let host;
let updated = null;  // the process the new program runs in after the install
const deadline = setTimeout(() => {
  console.error("timed out", program ? program.stderr().slice(-3000) : "");
  program?.child.kill("SIGKILL");
  if (updated) process.kill(updated, "SIGKILL");
  process.exit(1);
}, 420000);
try {
  const origin = await cloud.origin;
  programTree(install, "0.9.0");
  const tree = programTree(join(root, "tree-1.0.0"), "1.0.0");
  const packageFile = join(root, "tolvenmarch-1.0.0-linux-x86_64.tar.zst");
  execFileSync("bash", ["-c", `tar -C '${tree}' -cf - . | zstd -q -1 -T0 -o '${packageFile}'`]);
  await cloud.script(`release-file 1.0.0 ${packageFile}`);
  const env = { TOLVENMARCH_UPDATE_URL: `${origin}/updates/latest.json`, TOLVENMARCH_TEST_UPDATE_KEY: await cloud.updateKey };
  // No scheduled check: each check here is the test's own, so the fake's records can be counted.
  const settings = { onboarded: true, language: "vi", autoUpdateCheck: false };

  const cases = [
    { errno: "EINVAL", reason: "Invalid argument", first: "install" },
    { errno: "ENOSYS", reason: "Function not implemented", first: "check" },
  ];
  for (const { errno, reason, first } of cases) {
    writeFileSync(flag, "");
    host = startTrayHost(trayHost);
    await host.watching();
    const asked = cloud.requests.length;  // what the fake was asked before this run
    program = startProgram(join(install, "tolvenmarch"),
      { ...env, LD_PRELOAD: refuseExchange, REFUSE_EXCHANGE_ERRNO: errno, REFUSE_EXCHANGE_WHILE: flag },
      { args: ["--background"], settings });
    let main = await connect(await program.port, { token: program.token, label: "main" });
    await host.registered();

    // The first try finds the refusal, and the status says why from then on.
    let said;
    if (first === "install") {
      const refused = await main.call("update_install", { onEvent: { channel: 1 } });
      check(!refused.ok, `${errno}: the first install is refused: ${JSON.stringify(refused)}`);
      said = checkRefused((await main.call("update_status")).value, reason, `${errno}: the status after the first install`);
      check(refused.error === said, `${errno}: the install says why: ${refused.error}`);
    } else {
      said = checkRefused((await main.call("update_check")).value, reason, `${errno}: the first check`);
      checkRefused((await main.call("update_status")).value, reason, `${errno}: the status after the first check`);
    }
    checkRefused((await main.call("update_check")).value, reason, `${errno}: a later check offers nothing`);
    const again = await main.call("update_install", { onEvent: { channel: 2 } });
    check(!again.ok && again.error === said, `${errno}: a later install is refused: ${JSON.stringify(again)}`);
    check(!(await host.menu()).some((label) => label.startsWith("Cập nhật lên")), `${errno}: the tray offers no update`);
    check(existsSync(join(install, "version-0.9.0")) && readdirSync(root).every((name) => !name.startsWith(".Tolvenmarch.")),
      `${errno}: the installation is as it was, with nothing beside it: ${readdirSync(root)}`);

    // On a file system that swaps, the next check finds out: the package is offered, and the fake
    // was asked nothing before that check's manifest request.
    rmSync(flag);
    const offered = (await main.call("update_check")).value;
    check(offered.configured === true && offered.error === null && offered.available?.version === "1.0.0",
      `${errno}: the next check on a file system that swaps offers 1.0.0: ${JSON.stringify(offered)}`);
    await cloud.waitFor((r, i) => isManifest(r) && i >= asked, `${errno}: the manifest request`);
    const thisRun = () => cloud.requests.slice(asked);
    check(thisRun().length === 1 && isManifest(thisRun()[0]), `${errno}: nothing was asked while the file system refused: ${JSON.stringify(thisRun())}`);

    if (first === "check") {
      // The tray's item of that offer, chosen once the file system refuses again: nothing is
      // downloaded, the main window shows, the status says why, and the item goes.
      await until(async () => (await host.menu()).includes(updateLabel), "the tray's update item", 30000);
      writeFileSync(flag, "");
      check(!mainWindowShown(program.child.pid), "a background start shows no window");
      await host.click("Cập nhật lên");
      await until(() => mainWindowShown(program.child.pid), "the main window to show after the tray's install", 30000);
      const failed = await main.waitFor((m) => m.event === "update:failed", 30000);
      check(failed.payload === said, `the pages are told why: ${JSON.stringify(failed.payload)}`);
      checkRefused((await main.call("update_status")).value, reason, "the status after the tray's install");
      await until(async () => !(await host.menu()).some((label) => label.startsWith("Cập nhật lên")), "the tray's update item to go", 30000);
      check(program.child.exitCode === null && bridgeLines(program).length === 1, "the program runs on, never restarted");
      // The main road: the hotkey opens the popup.
      const popup = await connect(await program.port, { token: program.token, label: "popup" });
      execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+alt+j"], { timeout: 10000 });
      const open = await popup.waitFor((m) => m.event === "popup:open", 30000);
      check(typeof open.payload.id === "number", `the hotkey opens the popup: ${JSON.stringify(open.payload)}`);
      popup.close();
      // Nothing was downloaded: the fake's next record is the manifest of a check that swaps again.
      rmSync(flag);
      check((await main.call("update_check")).value.available?.version === "1.0.0", "1.0.0 is offered again");
      await until(() => thisRun().filter(isManifest).length === 2, "the second manifest request");
      check(!thisRun().some(isPackage), `the tray's install downloaded nothing: ${JSON.stringify(thisRun())}`);

      // Now the install goes through: the new program takes the folder's place and the old process ends.
      main.call("update_install", { onEvent: { channel: 3 } }).catch(() => {});
      await until(() => bridgeLines(program).length >= 2, "the restarted program's test bridge", 90000);
      await until(() => program.child.exitCode !== null, "the old process to end once the new program has started", 30000);
      check(existsSync(join(install, "version-1.0.0")) && !existsSync(join(install, "version-0.9.0")), "the new tree is in place");
      const pids = installedPids(install);
      check(pids.length === 1, `one process runs the new program: ${pids}`);
      updated = pids[0];
      const current = await connect(bridgeLines(program)[1], { token: program.token, label: "main" });
      check((await current.call("update_status")).value.error === null, "the new program reports no failure");
      current.close();
      main.close();
    } else {
      main.close();
      await endProgram(program);
    }
    host.end();
    await new Promise((resolve) => (host.child.exitCode !== null ? resolve() : host.child.once("exit", resolve)));
  }
  console.log("unswappable folder check passed");
} catch (e) {
  console.error(e.message, program ? program.stderr().slice(-3000) : "");
  process.exitCode = 1;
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
  rmSync(root, { recursive: true, force: true });
}
