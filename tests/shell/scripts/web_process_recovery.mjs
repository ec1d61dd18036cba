// The four windows' pages share one web process, and come back when it dies. Under Xvfb with a
// session bus, the real program shows the self-check page in its main window (the other windows
// their own pages, which say "shell:ready" through the bridge when they have started); the shared web process is killed with SIGKILL, twice in a row; each time every
// window's page loads again and says it is ready through the bridge, the main page answers calls
// again, the pages share one new web process, the popup still opens on its hotkey, and the program
// never exits; every web process runs the pages' JavaScript without the JIT:
//   node --experimental-websocket web_process_recovery.mjs <tolvenmarch>
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, connect, startProgram, until } from "./program.mjs";

const labels = ["main", "popup", "quickbar", "subtitles"];
const binary = process.argv[2];
const program = startProgram(binary, { TOLVENMARCH_TEST_PAGE: "shell-check.html" });
const deadline = setTimeout(() => {
  console.error("timed out", program.stdout(), program.stderr());
  program.child.kill("SIGTERM");
  process.exit(1);
}, 150000);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The web processes below the program (the network process is not one of them).
function webProcesses() {
  const parents = new Map();
  const names = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      names.set(Number(entry), stat.slice(stat.indexOf("(") + 1, close));
      parents.set(Number(entry), Number(stat.slice(close + 2).split(" ")[1]));
    } catch { /* ended meanwhile */ }
  }
  const below = (pid) => {
    for (let p = parents.get(pid); p; p = parents.get(p)) if (p === program.child.pid) return true;
    return false;
  };
  return [...names].filter(([pid, name]) => name.startsWith("WebKitWebProces") && below(pid)).map(([pid]) => pid);
}

// Waits until the log from `from` on says the page of each hidden window is ready (the main window's
// self-check says so with an event).
async function pagesReady(from, what) {
  for (let i = 0; i < 600; i++) {
    const log = program.stdout().slice(from);
    const missing = labels.slice(1).filter((l) => !log.includes(`the ${l} page is ready`));
    if (missing.length === 0) return;
    if (i === 599) throw new Error(`${what}: no readiness from ${missing.join(", ")}`);
    await sleep(100);
  }
}

// The main window's self-check, answered after it said it is ready from `from` on.
async function mainAnswers(tester, from) {
  const ready = await tester.waitFor((m, i = tester.messages.indexOf(m)) =>
    i >= from && m.event === "shell-check:ready", 60000);
  check(ready.payload === "main", `the page knows its window label, got ${JSON.stringify(ready.payload)}`);
  const start = tester.messages.length;
  await tester.call("shell:emit", { event: "shell-check:ping", payload: `ping ${from}` });
  const { payload: result } = await tester.waitFor(
    (m) => tester.messages.indexOf(m) >= start && m.event === "shell-check:result", 30000);
  check(result.errors.length === 0, `no page errors: ${result.errors}`);
  check(result.label === "main", "label main");
  check(result.ids.length === 3 && result.ids.every((id) => Number.isInteger(id)), `three ids: ${result.ids}`);
  check(result.notFound === "Command Next_request_id not found", `not found text: ${result.notFound}`);
  check(result.event === `ping ${from}`, "the page received the event");
}

// The web processes once their number has settled on one (a killed one may linger a moment before
// the program reaps it), or the last count after 10 s.
async function settledWebProcesses() {
  let found = webProcesses();
  for (let i = 0; i < 100 && found.length !== 1; i++) {
    await sleep(100);
    found = webProcesses();
  }
  return found;
}

// The pages' JavaScript runs without the JIT: every web process, the relaunched ones too, starts
// with the program's JSC_useJIT=false.
function checkNoJit(pid, when) {
  const environment = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
  check(environment.includes("JSC_useJIT=false"), `${when}: the web process runs without the JIT`);
}

async function killAndRecover(tester, round) {
  const shared = await settledWebProcesses();
  check(shared.length === 1, `round ${round}: one web process serves the four pages, found ${shared.length}`);
  checkNoJit(shared[0], `round ${round}`);
  const logFrom = program.stdout().length;
  const messagesFrom = tester.messages.length;
  process.kill(shared[0], "SIGKILL");
  await pagesReady(logFrom, `round ${round}`);
  await mainAnswers(tester, messagesFrom);
  check(program.child.exitCode === null && program.child.signalCode === null, "the program is still running");
  const log = program.stdout().slice(logFrom);
  check(/the pages' web process ended/.test(log), `round ${round}: the end is logged`);
  check(/loaded the pages again after their web process ended: main, popup, quickbar, subtitles/.test(log),
    `round ${round}: the recovery is logged`);
  return log;
}

try {
  const port = await program.port;
  const tester = await connect(port, { token: program.token, label: "subtitles" });
  await pagesReady(0, "first start");
  await mainAnswers(tester, 0);
  await killAndRecover(tester, 1);
  const again = await killAndRecover(tester, 2);
  check(/ended again \(it crashed\), 2 times in a row; loading the pages again in 1000 ms/.test(again),
    `a second end soon after is paced: ${again}`);
  const after = await settledWebProcesses();
  check(after.length === 1, `the pages share one web process again, found ${after.length}`);
  checkNoJit(after[0], "after the recovery");
  // The main window shows its page again: the view draws it.
  const picture = join(mkdtempSync(join(tmpdir(), "tolvenmarch-recovery-")), "main.png");
  const shot = await tester.call("shell:snapshot", { label: "main", path: picture });
  check(shot.ok && statSync(picture).size > 1000, `a snapshot of the main page: ${JSON.stringify(shot)}`);
  // The popup still opens: the Ctrl+Alt+J chord (pressed through XTest) sends popup:open to the popup
  // window's page.
  const popup = await connect(port, { token: program.token, label: "popup" });
  execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+alt+j"], { timeout: 10000 });
  const open = await popup.waitFor((m) => m.event === "popup:open", 30000);
  check(typeof open.payload.id === "number", `popup:open after the crashes: ${JSON.stringify(open.payload)}`);
  const sinceRecovery = () => program.stdout().slice(program.stdout().lastIndexOf("loaded the pages again"));
  await until(() => sinceRecovery().includes("popup shown at"), "the popup window to be shown after the crashes");
  popup.close();
  console.log("web process recovery check passed");
} catch (e) {
  console.error(e.message, program.stdout(), program.stderr());
  process.exitCode = 1;
} finally {
  clearTimeout(deadline);
  program.child.kill("SIGTERM");
}
