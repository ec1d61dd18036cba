// The pages against the real program on the simulated desktop, through its test bridge: a settings
// change that another window saves reaches this window's store, and the file on disk holds it.
// The program must be built first (`cmake --build --preset default`, or TOLVENMARCH_PROGRAM names it):
// without it this check fails rather than passing unseen.
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { connectAs, joinProgram, launchBrowser, screenshot, serveDist, startProgram } from "./harness.mjs";

let program;
let server;
let browser;

before(async () => {
  program = await startProgram();
  server = await serveDist();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  program?.stop();
});

it("a settings change saved by another window reaches this window", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await joinProgram(page, program, "main");
  await page.goto(server.url);
  await page.locator("[data-testid=onboarding]").waitFor();

  const popup = await connectAs(program, "popup");
  const loaded = await popup.call("settings_get");
  assert.equal(loaded.ok, true, JSON.stringify(loaded));
  assert.equal(loaded.value.language, "vi");
  const saved = await popup.call("settings_set", { value: { ...loaded.value, onboarded: true, theme: "dark" } });
  assert.deepEqual(saved, { id: 2, ok: true, value: { failedHotkeys: [], autostartBlocked: false } });

  await page.locator("[data-testid=main-window]").waitFor();
  const stored = JSON.parse(readFileSync(join(program.home, "config", "com.tolvenmarch.desktop", "settings.json"), "utf8"));
  assert.equal(stored.onboarded, true);
  assert.equal(stored.theme, "dark");
  await screenshot(page, "real-program-main");
  popup.close();
  await context.close();
});
