// The pages over the program's test WebSocket: the first frame names the token and the window, then the
// usual calls, replies, events and channel messages flow as JSON frames.
import { it } from "node:test";
import assert from "node:assert/strict";
import { WebSocketServer } from "ws";
import { browserChecks, screenshot } from "./harness.mjs";

let sockets;

const checks = browserChecks({
  setUp: async () => {
    sockets = new WebSocketServer({ host: "127.0.0.1", port: 0 });
    await new Promise((done) => sockets.on("listening", done));
  },
  tearDown: async () => {
    await new Promise((done) => sockets.close(done));
  },
});

it("speaks the bridge protocol over the test WebSocket", async () => {
  const frames = [];
  let peer;
  sockets.on("connection", (socket) => {
    peer = socket;
    socket.on("message", (data) => {
      const frame = JSON.parse(String(data));
      frames.push(frame);
      if (frame.cmd === "settings_get") socket.send(JSON.stringify({ id: frame.id, ok: true, value: { onboarded: false } }));
      else if (frame.cmd) socket.send(JSON.stringify({ id: frame.id, ok: false, error: `Command ${frame.cmd} not found` }));
    });
  });
  const context = await checks.newContext();
  const page = await context.newPage();
  const { port } = sockets.address();
  await page.addInitScript(
    `window.__TOLVENMARCH_TEST_BRIDGE__ = { url: "ws://127.0.0.1:${port}", token: "secret-token", label: "main" };`,
  );
  await page.goto(checks.url);
  await page.locator("[data-testid=onboarding]").waitFor();
  assert.deepEqual(frames[0], { token: "secret-token", label: "main" });
  assert.ok(frames.some((frame) => frame.cmd === "settings_get"));
  peer.send(JSON.stringify({ event: "settings:changed", payload: { settings: { onboarded: true }, from: "" } }));
  await page.locator("[data-testid=main-window]").waitFor();
  await screenshot(page, "test-bridge-main");
});
