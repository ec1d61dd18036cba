// Starts the desktop program with the test bridge on and connects to it as a window.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { randomBytes } from "node:crypto";

// `settings`: a settings.json object to start with; `args`: the launch arguments.
export function startProgram(binary, env, { args = [], settings } = {}) {
  const token = randomBytes(16).toString("hex");
  const folders = isolatedFolders();
  if (settings) {
    const config = join(folders.XDG_CONFIG_HOME, "com.tolvenmarch.desktop");
    mkdirSync(config, { recursive: true });
    writeFileSync(join(config, "settings.json"), JSON.stringify(settings));
  }
  const child = spawn(binary, args, {
    // Each run gets its own settings and data folders.
    // No scheduled update check reaches the built-in release address from a test run.
    env: { ...process.env, ...folders, TOLVENMARCH_TEST_BRIDGE: `0:${token}`, TOLVENMARCH_UPDATE_URL: "", ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  let out = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const port = new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/test bridge listening on 127\.0\.0\.1:(\d+)/);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", (code) => reject(new Error(`program ended (${code}): ${stderr}`)));
  });
  return { child, token, port, folders, stderr: () => stderr, stdout: () => out };
}

// A connection that speaks the bridge protocol: call() resolves with the reply message, events and
// channel messages are collected in order.
export async function connect(port, hello) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}`);
  const messages = [];
  const frames = [];  // the frames as sent, for checks of the wire form (800.0 rather than 800)
  const waiters = [];
  let closed = false;
  ws.onmessage = (m) => {
    const message = JSON.parse(m.data);
    frames.push(m.data);
    messages.push(message);
    for (const w of [...waiters]) if (w.test(message)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(message); }
  };
  const closedPromise = new Promise((resolve) => { ws.onclose = () => { closed = true; resolve(); }; });
  await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
  ws.send(JSON.stringify(hello));
  let nextId = 1;
  const waitFor = (test, ms = 30000) => new Promise((resolve, reject) => {
    const found = messages.find(test);
    if (found) return resolve(found);
    const timer = setTimeout(() => reject(new Error(
      `waited ${ms / 1000} s for a message that passes ${String(test).slice(0, 200)}; the last ones: ${frames.slice(-3).join(" ").slice(0, 600)}`)), ms);
    waiters.push({ test, resolve: (m) => { clearTimeout(timer); resolve(m); } });
  });
  return {
    messages,
    frames,
    closed: () => closed,
    whenClosed: closedPromise,
    call(cmd, args = {}) {
      const id = nextId++;
      ws.send(JSON.stringify({ id, cmd, args }));
      return waitFor((m) => m.id === id && "ok" in m);
    },
    waitFor,
    close: () => ws.close(),
  };
}

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Polls `test` (which may be async) until it gives a true value, which it returns; after `ms` it fails
// naming `what`. Another process is never assumed to be quick: a busy machine may take seconds.
export async function until(test, what, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = await test();
    if (value) return value;
    await sleep(20);
  }
  throw new Error(`timed out after ${ms / 1000} s waiting for ${what}`);
}

export function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
}

// Whether a process with this id still exists.
export function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Ends the program with SIGTERM and waits until it has exited and, for at most `ms`, until the
// processes it had started have ended too. Its web engine's processes outlive it by a second or
// more and write the pages' local storage as they end: a program started again on the same folders
// before then can read the storage as it was before the last writes.
export async function endProgram(program, ms = 30000) {
  let children = [];
  try {
    children = execFileSync("pgrep", ["-P", String(program.child.pid)], { encoding: "utf8" }).split("\n").filter(Boolean).map(Number);
  } catch {}  // none left
  const ended = () => program.child.exitCode !== null || program.child.signalCode !== null;
  if (!ended()) {
    program.child.kill("SIGTERM");
    await until(ended, `the program (${program.child.pid}) to exit on SIGTERM`, ms);
  }
  await until(() => !children.some(running), `the program's own processes (${children.join(", ")}) to end`, ms);
}

function isolatedFolders() {
  const home = mkdtempSync(join(tmpdir(), "tolvenmarch-run-"));
  return { HOME: home, XDG_CONFIG_HOME: join(home, "config"), XDG_DATA_HOME: join(home, "data") };
}

// Starts openbox on the display and waits (up to 30 s) until it manages it; answers its process. An
// openbox that exits before it manages the display is started again, twice at most.
export async function startOpenbox() {
  for (let attempt = 1; attempt <= 3; attempt++) {
    const wm = spawn("openbox", ["--sm-disable"], { stdio: ["ignore", "ignore", "pipe"] });
    let said = "";
    wm.stderr.on("data", (chunk) => (said += chunk));
    for (let i = 0; i < 300 && wm.exitCode === null && wm.signalCode === null; i++) {
      try {
        if (execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8" }).includes("window id")) {
          wm.stderr.removeAllListeners("data");
          wm.stderr.resume();
          return wm;
        }
      } catch {}
      await new Promise((done) => setTimeout(done, 100));
    }
    wm.kill();
    console.error(`openbox did not manage the display (try ${attempt}): ${said}`);
  }
  throw new Error("openbox did not start");
}
