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
 * A page script standing in for the program: it injects the window label and answers commands from a
 * table; `settings_get` may be made to fail. Tests reach it through window.__fakeProgram.
 */
export function fakeProgramScript({ label, settings, settingsError }) {
  return `
    (() => {
      const sent = [];
      const bridge = { label: ${JSON.stringify(label)} };
      const answers = {
        settings_get: ${settingsError ? "null" : JSON.stringify(settings ?? {})},
        settings_set: { failedHotkeys: [], autostartBlocked: false },
        platform_info: { selectionTools: true, hotkeyOwner: null },
        desktop_hotkeys: {},
        paste_allowed: false,
      };
      const settingsError = ${JSON.stringify(settingsError ?? null)};
      window.__TOLVENMARCH__ = bridge;
      window.__fakeProgram = {
        sent,
        event(name, payload) { bridge.receive && bridge.receive({ event: name, payload }); },
      };
      window.webkit = { messageHandlers: { tolvenmarch: { postMessage(text) {
        const message = JSON.parse(text);
        sent.push(message);
        if (typeof message.cmd !== "string") return;
        setTimeout(() => {
          if (message.cmd === "settings_get" && settingsError) {
            bridge.receive({ id: message.id, ok: false, error: settingsError });
          } else if (message.cmd in answers) {
            bridge.receive({ id: message.id, ok: true, value: answers[message.cmd] });
          } else {
            bridge.receive({ id: message.id, ok: false, error: "Command " + message.cmd + " not found" });
          }
        }, 10);
      } } } };
    })();
  `;
}
