#!/usr/bin/env -S node --experimental-websocket
// Opens the popup of a running program the way a user does, <opens> times: the GTK test application
// has Japanese text selected, an XTest press of Ctrl+Alt+J captures it, the popup window shows it and
// its page streams the translation from the fake vendor; once the answer is in, the popup is hidden
// and the next round begins. Used by bench/memory_footprint.sh (TOLVENMARCH_BENCH_POPUP_OPENS), which
// starts the program with the test bridge on and the Anthropic API on the fake vendor; this script
// stores the key, starts a window manager and the text application:
//   bench/popup_opens.mjs <program pid> <opens>
// With TOLVENMARCH_BENCH_POPUP_STEP=<n>, the program's process tree's memory (tree_memory.mjs) is printed
// after every n opens.
// Environment: TOLVENMARCH_TEST_BRIDGE (<port>:<token>, the token is used), TOLVENMARCH_BENCH_PROGRAM_LOG
// (the program's log, for the bridge's port and the popup's progress), TOLVENMARCH_BENCH_TEXT_APP (the
// tolvenmarch_test_text_app program).
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { startTextApp } from "../tests/app/scripts/text_app.mjs";
import { check, connect } from "../tests/shell/scripts/program.mjs";
import { treeMemoryLine } from "./tree_memory.mjs";

const [pid, opens] = process.argv.slice(2).map(Number);
const logPath = process.env.TOLVENMARCH_BENCH_PROGRAM_LOG;
const token = (process.env.TOLVENMARCH_TEST_BRIDGE ?? "").split(":")[1];
const textApp = process.env.TOLVENMARCH_BENCH_TEXT_APP;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = (cmd, args) => {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", timeout: 10000, stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return "";
  }
};
const log = () => readFileSync(logPath, "utf8");
const count = (text, pattern) => text.split(pattern).length - 1;
const step = Number(process.env.TOLVENMARCH_BENCH_POPUP_STEP ?? 0);
const alive = () => { try { process.kill(pid, 0); return true; } catch { return false; } };

// Waits (bounded) until the log holds `wanted` lines with `pattern`.
async function logReaches(pattern, wanted, what) {
  for (let i = 0; i < 300; i++) {
    if (count(log(), pattern) >= wanted) return;
    check(alive(), `the program ended during ${what}`);
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}: ${log().split("\n").slice(-5).join("\n")}`);
}

// The window manager is up before the text application maps its window, so that the window is not
// taken over while it maps (which can cost its "ready" line or send a second one).
const wm = spawn("openbox", ["--sm-disable", "--replace"], { stdio: "ignore" });
const wmEnded = new Promise((resolve) => wm.once("exit", resolve));
for (let i = 0; i < 100 && !run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]).includes("window id"); i++) await sleep(100);
const app = startTextApp(textApp);
const { nextLine, ask } = app;

let popup;
try {
  check(Number.isInteger(pid) && opens > 0 && logPath && token && textApp, "usage: popup_opens.mjs <pid> <opens> (and its environment)");
  const port = Number(log().match(/test bridge listening on 127\.0\.0\.1:(\d+)/)?.[1]);
  check(port > 0, "the program's test bridge is listening");
  popup = await connect(port, { token, label: "popup" });
  const stored = await popup.call("ai_key_set", { provider: "anthropic", key: "sk-ant-bench" });
  check(stored.ok, `the key is stored: ${JSON.stringify(stored)}`);
  const ready = await nextLine();
  check(ready.startsWith("ready "), `the text application: ${ready}`);
  const appWindow = ready.split(" ")[1];

  const started = performance.now();
  const shownBefore = count(log(), "popup shown at");
  const answersBefore = count(log(), " first token ");
  const hiddenBefore = count(log(), "popup hidden");
  for (let round = 1; round <= opens; round++) {
    run("xdotool", ["windowactivate", "--sync", appWindow]);
    check((await ask("select-view")) === "ok", "the selection is made");
    await sleep(100);
    run("xdotool", ["key", "--clearmodifiers", "ctrl+alt+j"]);
    await logReaches("popup shown at", shownBefore + round, `popup open ${round}`);
    await logReaches(" first token ", answersBefore + round, `the streamed answer of open ${round}`);
    check((await popup.call("popup_hide")).ok, "the popup hides");
    await logReaches("popup hidden", hiddenBefore + round, `popup hide ${round}`);
    if (step > 0 && round % step === 0) console.error(`after ${round} opens: ${treeMemoryLine(pid)}`);
  }
  const seconds = (performance.now() - started) / 1000;
  console.error(`${opens} popup opens with a streamed answer in ${seconds.toFixed(1)} s`);
} catch (error) {
  console.error(`popup opens: ${error.message}`);
  process.exitCode = 1;
} finally {
  popup?.close();
  app.stop();
  wm.kill();
  // The next run's window manager must not find this one still going.
  await Promise.race([wmEnded, sleep(5000)]);
}
