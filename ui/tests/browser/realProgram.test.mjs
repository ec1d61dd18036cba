// The pages against the real program on the simulated desktop, through its test bridge: a settings
// change that another window saves reaches this window's store, and the file on disk holds it.
// The program must be built first (`cmake --build --preset default`, or TOLVENMARCH_PROGRAM names it):
// without it this check fails rather than passing unseen.
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import WebSocket from "ws";
import { distDir, launchBrowser, screenshot, serveDist, startRealProgram } from "./harness.mjs";

const programPath = process.env.TOLVENMARCH_PROGRAM ?? resolve(distDir, "../../build/src/tolvenmarch");
const token = "pages-check-token";
let program;
let port;
let home;
let server;
let browser;

before(async () => {
  if (!existsSync(programPath)) {
    throw new Error(
      `the program is not built at ${programPath}: build it first (cmake --build --preset default) or name it in TOLVENMARCH_PROGRAM`,
    );
  }
  program = await startRealProgram(programPath, token);
  port = program.port;
  home = program.home;
  server = await serveDist();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  program?.stop();
});

// A window of the program as a plain client: the first frame names the token and the label.
async function connectAs(label) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}`);
  await new Promise((open) => socket.on("open", open));
  socket.send(JSON.stringify({ token, label }));
  let next = 1;
  return {
    call(cmd, args = {}) {
      const id = next++;
      socket.send(JSON.stringify({ id, cmd, args }));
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

it("a settings change saved by another window reaches this window", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(
    `window.__TOLVENMARCH_TEST_BRIDGE__ = { url: "ws://127.0.0.1:${port}", token: "${token}", label: "main" };`,
  );
  await page.goto(server.url);
  await page.locator("[data-testid=onboarding]").waitFor();

  const popup = await connectAs("popup");
  const loaded = await popup.call("settings_get");
  assert.equal(loaded.ok, true, JSON.stringify(loaded));
  assert.equal(loaded.value.language, "vi");
  const saved = await popup.call("settings_set", { value: { ...loaded.value, onboarded: true, theme: "dark" } });
  assert.deepEqual(saved, { id: 2, ok: true, value: { failedHotkeys: [], autostartBlocked: false } });

  await page.locator("[data-testid=main-window]").waitFor();
  const stored = JSON.parse(readFileSync(join(home, "config", "com.tolvenmarch.desktop", "settings.json"), "utf8"));
  assert.equal(stored.onboarded, true);
  assert.equal(stored.theme, "dark");
  await screenshot(page, "real-program-main");
  popup.close();
  await context.close();
});
