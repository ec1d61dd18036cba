// Serves the built pages from ui/dist on a loopback port and opens them in Debian's Chromium.
import { createServer } from "node:http";
import { readFile, mkdir } from "node:fs/promises";
import { extname, join, normalize, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const distDir = resolve(here, "../../dist");
export const artifactsDir = resolve(here, "../../../test-artifacts/pages");

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

export async function serveDist() {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    const file = normalize(join(distDir, path === "/" ? "index.html" : path));
    if (!file.startsWith(distDir)) {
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

export async function screenshot(page, name) {
  await mkdir(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
}

/**
 * A page script standing in for the program: it puts a bridge object shaped like the shell's on the
 * window (label, invoke, listen, emit, Channel) and answers commands from a table; `settings_get` may be
 * made to fail. Tests reach it through window.__fakeProgram.
 */
export function fakeProgramScript({ label, settings, settingsError }) {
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
      };
      const settingsError = ${JSON.stringify(settingsError ?? null)};
      const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
        sent.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
        setTimeout(() => {
          if (cmd === "settings_get" && settingsError) reject(settingsError);
          else if (cmd in answers) resolve(answers[cmd]);
          else reject("Command " + cmd + " not found");
        }, 10);
      });
      const listen = (event, handler) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(handler);
        return Promise.resolve(() => listeners.get(event).delete(handler));
      };
      class Channel {
        constructor(onmessage) { this.onmessage = onmessage; }
        toJSON() { return { channel: 1 }; }
      }
      window.__TOLVENMARCH__ = Object.freeze({
        label: ${JSON.stringify(label)},
        invoke,
        listen,
        emit: (event, payload) => invoke("shell:emit", { event, payload }),
        Channel,
      });
      window.__fakeProgram = {
        sent,
        event(name, payload) {
          for (const handler of [...(listeners.get(name) ?? [])]) handler({ event: name, payload });
        },
      };
    })();
  `;
}
