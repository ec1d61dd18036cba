// Serves the built pages from ui/dist on a loopback port and opens them in Debian's Chromium.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { readFile, mkdir } from "node:fs/promises";
import { gzipSync } from "node:zlib";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { after, afterEach, before } from "node:test";
import { chromium } from "playwright-core";
import WebSocket from "ws";

const here = dirname(fileURLToPath(import.meta.url));
export const distDir = resolve(here, "../../dist");
export const artifactsDir = resolve(here, "../../../test-artifacts/pages");

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

/** Resolves with the first match group of `pattern` in the child's standard output; fails when it ends first. */
export function waitForLine(child, pattern, what) {
  return new Promise((found, failed) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = out.match(pattern);
      if (match) found(match[1]);
    });
    child.on("exit", (code) => failed(new Error(`${what} ended with ${code}`)));
  });
}

export async function serveDist(root = distDir) {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (!file.startsWith(root)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { "content-type": MIME[extname(file)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((done) => server.close(done)) };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-quic",
      "--no-first-run",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/**
 * The start-up and tear-down every browser check shares: before the file's tests, the built pages are
 * served and Chromium started; contexts made through `newContext` are closed after each test, whether it
 * passed or failed, so a failed check never leaves its pages open for the next one; after the file, the
 * browser and the server end. `setUp`/`tearDown` run the file's own start (a program, a fake) before the
 * browser starts and its own end after the browser has closed; `started` runs once the browser is up (to
 * open a page the file's tests share).
 *
 * Every page of these contexts is watched (its notices, console errors and bridge frames), and a test that
 * fails prints what its pages and the running programs last did before its pages close (see `explainFailure`).
 */
export function browserChecks({ setUp, started, tearDown } = {}) {
  const open = new Set();
  const watched = async (options) => {
    const context = await shared.browser.newContext(options);
    await watchContext(context);
    return context;
  };
  const shared = {
    server: null,
    browser: null,
    get url() {
      return shared.server.url;
    },
    async newContext(options = {}) {
      const context = await watched(options);
      open.add(context);
      context.on("close", () => open.delete(context));
      return context;
    },
    /** A context for every test of the file (a page they share): it ends with the browser. */
    fileContext: (options = {}) => watched(options),
    /** A fresh context and page, with the page's script errors collected in `errors`. */
    async newPage(options = {}) {
      const context = await shared.newContext(options);
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(String(error)));
      return { context, page, errors };
    },
  };
  const closeOpen = async () => {
    await Promise.all([...open].map((context) => context.close().catch(() => {})));
    open.clear();
  };
  before(async () => {
    if (setUp) await setUp();
    shared.server = await serveDist();
    shared.browser = await launchBrowser();
    if (started) await started();
  });
  afterEach(async (test) => {
    if (test && test.passed === false) await explainFailure(test.name);
    await closeOpen();
  });
  after(async () => {
    try {
      await closeOpen();
      await shared.browser?.close();
      await shared.server?.close();
    } finally {
      if (tearDown) await tearDown();
    }
  });
  return shared;
}

// What a failed check prints: how many of the last bridge frames, log lines and notices.
const KEPT_FRAMES = 40;
const KEPT_LOG_LINES = 60;
const FRAME_CHARS = 400;
const PAGE_READ_MS = 5_000;

/** The time of day with milliseconds, as the program's log writes it, so the two can be read side by side. */
function clock(ms = Date.now()) {
  return new Date(ms).toISOString().slice(11, 23);
}

/** Keeps the last `limit` entries pushed. */
function ringOf(limit) {
  const entries = [];
  return {
    entries,
    push(entry) {
      entries.push(entry);
      if (entries.length > limit) entries.shift();
    },
  };
}

/**
 * The frames of one bridge client, kept as `ringOf` keeps them, except that a frame equal to one of the last
 * two kept (ids aside) only counts on it: a poll's call and answer, repeated every 50 ms, keep one line each.
 */
function frameLogOf(limit) {
  const ring = ringOf(limit);
  return {
    note(direction, text) {
      const key = `${direction} ${String(text).replace(/"id":\d+/, "")}`;
      const same = ring.entries.slice(-2).find((entry) => entry.key === key);
      if (same) {
        same.repeats += 1;
        same.lastAt = clock();
        return;
      }
      ring.push({ key, line: `${clock()} ${direction} ${cut(text)}`, repeats: 0, lastAt: null });
    },
    lines: () => ring.entries.map(({ line, repeats, lastAt }) => (repeats ? `${line} (${repeats} more like it, the last at ${lastAt})` : line)),
  };
}

function cut(text, chars = FRAME_CHARS) {
  const whole = String(text);
  return whole.length > chars ? `${whole.slice(0, chars)}… (${whole.length} characters)` : whole;
}

// Page side of the watch, run before the page's own scripts: the frames of every WebSocket (the page's
// bridge to the program) both ways, and each text the notice area ([role=status]) shows, with times.
const PAGE_WATCH = `(() => {
  const now = () => new Date().toISOString().slice(11, 23);
  const keep = (list, entry) => { list.push(entry); if (list.length > 200) list.shift(); };
  window.__watch = { frames: [], notices: [] };
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (event) => keep(window.__watch.frames, now() + " in  " + String(event.data).slice(0, ${FRAME_CHARS})));
      this.addEventListener("close", (event) => keep(window.__watch.frames, now() + " closed (" + event.code + ")"));
    }
    send(data) {
      keep(window.__watch.frames, now() + " out " + String(data).slice(0, ${FRAME_CHARS}));
      return super.send(data);
    }
  };
  let shown = "";
  new MutationObserver(() => {
    const text = [...document.querySelectorAll("[role=status]")].map((node) => node.textContent).join(" | ");
    if (text !== shown) {
      shown = text;
      if (text) keep(window.__watch.notices, now() + " " + text);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
})();`;

/** Pages being watched, with their console errors, until they close. */
const watchedPages = new Map();

async function watchContext(context) {
  await context.addInitScript(PAGE_WATCH);
  context.on("page", (page) => {
    const problems = ringOf(KEPT_FRAMES);
    watchedPages.set(page, problems);
    page.on("console", (message) => {
      if (message.type() === "error" || message.type() === "warning") problems.push(`${clock()} ${message.type()}: ${cut(message.text())}`);
    });
    page.on("pageerror", (error) => problems.push(`${clock()} page error: ${cut(error)}`));
    page.on("close", () => watchedPages.delete(page));
  });
}

/** Programs started by `startProgram` and bridge clients made by `connectAs`, while they run. */
const runningPrograms = new Set();
const bridgeClients = new Set();

/**
 * Prints why a check may have failed: the tail of each running program's log, and for each open page
 * its notices, console errors and last bridge frames, and the last frames of the test's own bridge
 * clients. Every line carries the time of day, as the program's log does.
 */
export async function explainFailure(name) {
  const lines = [`---- what the pages and the program did before "${name}" failed (now ${clock()}) ----`];
  for (const program of runningPrograms) {
    const log = `${program.log()}${program.stderr()}`.split("\n").filter(Boolean);
    lines.push(`program log, last ${Math.min(log.length, KEPT_LOG_LINES)} lines:`, ...log.slice(-KEPT_LOG_LINES).map((line) => `  ${line}`));
  }
  for (const [page, problems] of watchedPages) {
    // A page that hangs does not hold the report up.
    const late = new Promise((done) => setTimeout(() => done({ unreadable: `no answer in ${PAGE_READ_MS} ms` }), PAGE_READ_MS).unref());
    const read = page.evaluate(() => window.__watch ?? null).catch((error) => ({ unreadable: String(error) }));
    const seen = await Promise.race([read, late]);
    lines.push(`page ${page.url()}:`);
    if (!seen || seen.unreadable) {
      lines.push(`  (its record cannot be read: ${seen?.unreadable ?? "no watch"})`);
    } else {
      lines.push("  notices:", ...(seen.notices.length ? seen.notices.map((line) => `    ${line}`) : ["    none"]));
      lines.push(`  bridge frames, last ${Math.min(seen.frames.length, KEPT_FRAMES)}:`, ...seen.frames.slice(-KEPT_FRAMES).map((line) => `    ${line}`));
    }
    lines.push("  console errors:", ...(problems.entries.length ? problems.entries.map((line) => `    ${line}`) : ["    none"]));
  }
  for (const client of bridgeClients) {
    lines.push(`test's bridge client "${client.label}", last frames:`, ...client.frames.lines().map((line) => `  ${line}`));
  }
  lines.push("---- end ----");
  console.log(lines.join("\n"));
}

export async function screenshot(page, name) {
  await mkdir(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
}

/**
 * A page script standing in for the program: it puts a bridge object shaped like the shell's on the
 * window (label, invoke, listen, emit, Channel) and answers commands from a table; `settings_get` may be
 * made to fail. A `translate` call streams the scripted `stream` events (one list for every call, or one
 * list per call) into its channel (spaced by `streamGapMs`), as the program does, then resolves. `delays`
 * makes some commands answer later (milliseconds by command name). `rejects` makes commands fail with the given text (as
 * the program refuses a command that is not built yet). Commands named in `hold` wait until the test answers them
 * through window.__fakeProgram.held[cmd] (each call's {args, resolve, reject}; its channels are in args).
 * When the page announces `shell:ready`, the events in `onReady` are sent (a popup's `popup:open`, for example).
 * `handlers` is page-side source of an object whose functions answer commands from their arguments (a
 * thrown value rejects), for answers that change while the page runs.
 * Tests reach it through window.__fakeProgram.
 */
export function fakeProgramScript({ label, settings, settingsError, stream, streamGapMs, onReady, answers, delays, rejects, hold, handlers }) {
  return `
    (() => {
      const sent = [];
      const listeners = new Map();
      const answers = {
        settings_get: ${JSON.stringify(settings ?? {})},
        settings_set: { failedHotkeys: [], autostartBlocked: false },
        platform_info: { selectionTools: true, hotkeyOwner: null },
        desktop_hotkeys: {},
        paste_allowed: false,
        "shell:emit": null,
        "shell:is_focused": true,
        next_request_id: 1,
        cancel_translation: null,
        popup_fit: null,
        popup_copy: null,
        popup_apply: null,
        popup_hide: null,
        app_info: { app: "0.1.0", channel: "stable", os: "Linux", claude: null, codex: null },
        ...${JSON.stringify(answers ?? {})},
      };
      const settingsError = ${JSON.stringify(settingsError ?? null)};
      const stream = ${JSON.stringify(stream ?? [])};
      const streamGapMs = ${JSON.stringify(streamGapMs ?? 20)};
      const onReady = ${JSON.stringify(onReady ?? [])};
      const delays = ${JSON.stringify(delays ?? {})};
      const rejects = ${JSON.stringify(rejects ?? {})};
      const hold = new Set(${JSON.stringify(hold ?? [])});
      const handlers = ${handlers ?? "{}"};
      const held = {};
      let nextRequest = 1;
      const event = (name, payload) => {
        for (const handler of [...(listeners.get(name) ?? [])]) handler({ event: name, payload });
      };
      // One list of events for every call, or one list per call (the last one again for later calls).
      const perCall = Array.isArray(stream[0]);
      let calls = 0;
      const streamInto = (channel) => new Promise((done) => {
        const events = perCall ? stream[Math.min(calls, stream.length - 1)] : stream;
        calls += 1;
        let at = 0;
        const next = () => {
          if (at >= events.length) return done(null);
          channel.onmessage(events[at++]);
          setTimeout(next, streamGapMs);
        };
        setTimeout(next, streamGapMs);
      });
      const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
        sent.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
        setTimeout(() => {
          if (cmd === "settings_get" && settingsError) reject(settingsError);
          else if (cmd === "next_request_id") resolve(nextRequest++);
          else if (cmd in rejects) reject(rejects[cmd]);
          else if (hold.has(cmd)) (held[cmd] ??= []).push({ args, resolve, reject });
          else if (cmd === "translate") streamInto(args.onEvent).then(resolve);
          else if (cmd === "shell:ready") {
            for (const [name, payload] of onReady) setTimeout(() => event(name, payload), 0);
            resolve(null);
          } else if (cmd === "shell:emit") resolve(null);
          else if (cmd in handlers) {
            try {
              resolve(handlers[cmd](args));
            } catch (error) {
              reject(error);
            }
          }
          else if (cmd in answers) resolve(answers[cmd]);
          else reject("Command " + cmd + " not found");
        }, delays[cmd] ?? 10);
      });
      const listen = (name, handler) => {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(handler);
        return Promise.resolve(() => listeners.get(name).delete(handler));
      };
      let nextChannel = 1;
      class Channel {
        constructor(onmessage) { this.onmessage = onmessage; this.id = nextChannel++; }
        toJSON() { return { channel: this.id }; }
      }
      window.__TOLVENMARCH__ = Object.freeze({
        label: ${JSON.stringify(label)},
        invoke,
        listen,
        emit: (name, payload) => invoke("shell:emit", { event: name, payload }),
        Channel,
      });
      window.__fakeProgram = { sent, event, held };
    })();
  `;
}

export const programPath = process.env.TOLVENMARCH_PROGRAM ?? resolve(distDir, "../../build/src/tolvenmarch");

/**
 * Starts the real program on the simulated desktop with its test bridge on a free loopback port and a
 * fresh home folder; `env` adds variables. Without a built program this fails rather than passing unseen.
 * Resolves with {port, token, home, log, stderr, stop}; `stop` also removes the home folder.
 */
export async function startProgram(env = {}) {
  if (!existsSync(programPath)) {
    throw new Error(
      `the program is not built at ${programPath}: build it first (cmake --build --preset default) or name it in TOLVENMARCH_PROGRAM`,
    );
  }
  const token = "pages-check-token";
  const home = mkdtempSync(join(tmpdir(), "tolvenmarch-pages-"));
  const program = spawn(programPath, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      TOLVENMARCH_PLATFORM: "sim",
      TOLVENMARCH_TEST_BRIDGE: `0:${token}`,
      // No scheduled update check reaches the built-in release address from a test run.
      TOLVENMARCH_UPDATE_URL: "",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  program.stdout.on("data", (chunk) => (out += chunk));
  const port = await new Promise((found, failed) => {
    program.stdout.on("data", () => {
      const match = out.match(/test bridge listening on 127\.0\.0\.1:(\d+)/);
      if (match) found(Number(match[1]));
    });
    program.on("exit", (code) => failed(new Error(`the program ended with ${code}`)));
  });
  let stderr = "";
  program.stderr.on("data", (chunk) => (stderr += chunk));
  const seen = { log: () => out, stderr: () => stderr };
  runningPrograms.add(seen);
  // `log()` gives what the program wrote to its standard output so far, for a failing check to show.
  return {
    port,
    token,
    home,
    log: () => out,
    stderr: () => stderr,
    // Ends the program and waits for it (10 s, then it is killed) before its home folder goes.
    stop: async () => {
      if (program.exitCode === null && program.signalCode === null) {
        const ended = new Promise((done) => program.once("exit", done));
        program.kill("SIGTERM");
        const killer = setTimeout(() => program.kill("SIGKILL"), 10_000);
        await ended;
        clearTimeout(killer);
      }
      runningPrograms.delete(seen);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/**
 * A window of the program as a plain client of its test bridge: the first frame names the token and the
 * label. Its last frames both ways are kept for a failed check to print (`explainFailure`). `onEvent`, when
 * given, hears each event the window gets ({event, payload}) as it arrives.
 */
export async function connectAs({ port, token }, label, onEvent = null) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}`);
  await new Promise((open) => socket.on("open", open));
  socket.send(JSON.stringify({ token, label }));
  const client = { label, frames: frameLogOf(KEPT_FRAMES) };
  bridgeClients.add(client);
  socket.on("message", (data) => client.frames.note("in ", data));
  if (onEvent) {
    socket.on("message", (data) => {
      const frame = JSON.parse(String(data));
      if (typeof frame.event === "string") onEvent(frame);
    });
  }
  socket.on("close", () => bridgeClients.delete(client));
  let next = 1;
  return {
    call(cmd, args = {}) {
      const id = next++;
      const frame = JSON.stringify({ id, cmd, args });
      client.frames.note("out", frame);
      socket.send(frame);
      return new Promise((answered) => {
        socket.on("message", function onMessage(data) {
          const frame = JSON.parse(String(data));
          if (frame.id !== id) return;
          socket.off("message", onMessage);
          answered(frame);
        });
      });
    },
    close: () => socket.close(),
  };
}

/** Makes a page of the browser a window of the program, through the test bridge. */
export async function joinProgram(page, { port, token }, label) {
  await page.addInitScript(`window.__TOLVENMARCH_TEST_BRIDGE__ = { url: "ws://127.0.0.1:${port}", token: "${token}", label: "${label}" };`);
}

/**
 * A new page of `context` joined to `program` as its main window, opened at `url` on the settings section
 * whose button is named `section`; the page's errors gather in `errors`. The caller closes the context.
 * `prepare` runs on the page before it loads (an init script of the check's own).
 */
export async function openProgramSettings(context, program, url, section, prepare = async () => {}) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await prepare(page);
  await joinProgram(page, program, "main");
  await page.goto(url);
  await page.locator("[data-testid=main-window]").waitFor();
  await page.getByRole("button", { name: /^(Cài đặt|設定)$/ }).click();
  await page.getByRole("navigation", { name: /Mục cài đặt|設定の項目/ }).getByRole("button", { name: section }).click();
  return { page, errors };
}

/**
 * Sets the running program up as an onboarded user who translates with Anthropic alone (its quick model, no
 * fallback, the popup's tip already seen) with the key "sk-test"; `change` adds settings.
 */
export async function translateWithAnthropic(control, change = {}) {
  const loaded = await control.call("settings_get");
  assert.equal(loaded.ok, true, JSON.stringify(loaded));
  const settings = {
    ...loaded.value,
    onboarded: true,
    aiProvider: "anthropic",
    aiFallback: false,
    popupTipShown: true,
    aiQuickModels: { ...loaded.value.aiQuickModels, anthropic: ["claude-haiku-5-5"] },
    ...change,
  };
  assert.equal((await control.call("settings_set", { value: settings })).ok, true);
  assert.equal((await control.call("ai_key_set", { provider: "anthropic", key: "sk-test" })).ok, true);
}

/** A `popup:open` payload as the program sends it. */
export function popupRequest(change = {}) {
  return {
    id: 1,
    direction: "ja_vi",
    text: "",
    origin: "chat",
    inMessageBox: false,
    app: "slack",
    conversation: "#dev-team",
    workspace: "Acme",
    error: null,
    conversationId: 7,
    threadId: null,
    keigo: null,
    target: null,
    readingOnly: false,
    canPaste: true,
    ...change,
  };
}

const PROTOTYPE_CHUNK = /\/(PrototypeShell|Playground|SubtitlesDemo|scenarios|personas|mock[A-Z]\w*)-/;
const PROTOTYPE_TEXTS = ["Simulated error (prototype)", "RororedoZ"];

/**
 * The page's own files fetched while `load` runs: how many, their size after gzip, and those that belong to
 * the prototype (by chunk name, or by a text only the prototype carries).
 */
export async function firstLoad(page, load) {
  const loaded = new Set();
  const note = (response) => loaded.add(new URL(response.url()).pathname);
  page.on("response", note);
  await load();
  page.off("response", note);
  let gzip = 0;
  const prototype = [];
  for (const path of loaded) {
    if (!/\.(js|css|html)$/.test(path) && path !== "/") continue;
    const body = await readFile(join(distDir, path === "/" ? "index.html" : path));
    gzip += gzipSync(body, { level: 9 }).length;
    const text = body.toString("utf8");
    if (PROTOTYPE_CHUNK.test(path) || PROTOTYPE_TEXTS.some((marker) => text.includes(marker))) prototype.push(path);
  }
  return { files: loaded.size, gzip, prototype };
}

/** Keeps every frame the page sends to the program in `window.__bridgeFrames`, to see it announce `shell:ready`. */
export async function recordBridgeFrames(page) {
  await page.addInitScript(() => {
    const send = WebSocket.prototype.send;
    window.__bridgeFrames = [];
    WebSocket.prototype.send = function (data) {
      window.__bridgeFrames.push(String(data));
      return send.call(this, data);
    };
  });
}

/** Waits until the page has told the program that its listeners are attached. */
export function bridgeReady(page) {
  return page.waitForFunction(() => window.__bridgeFrames.some((frame) => frame.includes('"shell:ready"')));
}

/**
 * Polls `read` every 50 ms until `wanted` holds of its answer, for at most `ms` milliseconds (30 s by
 * default: another process may be slow on a busy machine), and gives the last answer; the caller's
 * assertion then says what was wanted.
 */
export async function pollFor(read, wanted, ms = 30_000) {
  const end = Date.now() + ms;
  let value;
  for (;;) {
    value = await read();
    if (wanted(value) || Date.now() >= end) return value;
    await new Promise((pause) => setTimeout(pause, 50));
  }
}

/** As `pollFor`, but fails with what it waited for (`what`) and the last answer when the time is up. */
export async function waitUntil(what, read, wanted, ms = 30_000) {
  const value = await pollFor(read, wanted, ms);
  if (!wanted(value)) throw new Error(`waited ${ms / 1000} s for ${what}; last seen: ${JSON.stringify(value)?.slice(0, 500)}`);
  return value;
}
