// The settings against the real program on the simulated desktop, through its test bridge, on a disk whose
// flushes of the settings folder take seconds (the preloaded library named by TOLVENMARCH_SLOW_FLUSH, its
// delay set by a file the checks write) and on one without delay: a window whose page loads again just
// after an edit keeps that edit, a tray click never waits for a save on its way, and a hotkey opens the
// popup while a save waits for the disk. The program must be built first (see realProgram.test.mjs).
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { browserChecks, connectAs, openProgramSettings, programPath, startProgram, waitUntil } from "./harness.mjs";

// ctest names the library; the page stage finds it beside the program it runs.
const slowFlush =
  process.env.TOLVENMARCH_SLOW_FLUSH ?? resolve(dirname(programPath), "../tests/libtolvenmarch_test_slow_flush.so");
const delayFolder = mkdtempSync(join(tmpdir(), "tolvenmarch-slow-flush-"));
const delayFile = join(delayFolder, "delay-ms");

let program;
let control;
/** The events the program sent the popup window, each with the time it arrived. */
const popupEvents = [];

/** Every flush of the settings folder waits `ms` milliseconds from now on (0: none waits). */
function slowFlushes(ms) {
  if (ms > 0) writeFileSync(delayFile, String(ms));
  else rmSync(delayFile, { force: true });
}

const checks = browserChecks({
  setUp: async () => {
    if (!slowFlush) throw new Error("TOLVENMARCH_SLOW_FLUSH must name the preloaded slow-flush library");
    program = await startProgram({
      LD_PRELOAD: slowFlush,
      SLOW_FLUSH_UNDER: join("config", "com.tolvenmarch.desktop"),
      SLOW_FLUSH_WHILE: delayFile,
    });
    control = await connectAs(program, "quickbar");
    await connectAs(program, "popup", (frame) => popupEvents.push({ ...frame, at: Date.now() }));
    const loaded = await simulated("settings_get");
    await simulated("settings_set", { value: { ...loaded, onboarded: true, language: "vi", theme: "light" } });
  },
  tearDown: async () => {
    control?.close();
    await program?.stop();
    rmSync(delayFolder, { recursive: true, force: true });
  },
});

async function simulated(cmd, args = {}) {
  const answer = await control.call(cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

const settingsFolder = () => join(program.home, "config", "com.tolvenmarch.desktop");
const storedSettings = () => JSON.parse(readFileSync(join(settingsFolder(), "settings.json"), "utf8"));
const savesOnTheirWay = () => readdirSync(settingsFolder()).filter((name) => name.startsWith("settings.json.tmp-"));
const pause = (ms) => new Promise((done) => setTimeout(done, ms));

/** Keeps every frame the program sends the page in `window.__framesIn`, across the page's loads. */
async function recordFramesIn(page) {
  await page.addInitScript(() => {
    window.__framesIn = [];
    const Socket = window.WebSocket;
    window.WebSocket = class extends Socket {
      constructor(...args) {
        super(...args);
        this.addEventListener("message", (message) => window.__framesIn.push(String(message.data)));
      }
    };
  });
}

/** A page of a new context joined as the main window, on the settings section named `section`. */
async function mainWindowPage(section) {
  return openProgramSettings(await checks.newContext(), program, checks.url, section, recordFramesIn);
}

/** The main window's page, loaded again, back on the settings section named `section`. */
async function openSection(page, section) {
  await page.locator("[data-testid=main-window]").waitFor();
  await page.getByRole("button", { name: /^Cài đặt$/ }).click();
  await page.getByRole("navigation", { name: "Mục cài đặt" }).getByRole("button", { name: section }).click();
}

describe("settings on a slow disk", () => {
  it("a window that edits the theme and loads again 0–200 ms later ends showing it, and its next edit keeps it", async () => {
    for (const delay of [1000, 0]) {
      slowFlushes(delay);
      const { page, errors } = await mainWindowPage("Chung");
      for (let round = 1; round <= 10; round++) {
        const what = `flushes ${delay} ms, round ${round}`;
        const before = storedSettings();
        const theme = before.theme === "dark" ? "light" : "dark";
        await page.getByRole("combobox", { name: "Chủ đề" }).selectOption(theme);
        await pause(Math.floor(Math.random() * 201));
        await page.reload();
        await openSection(page, "Chung");
        await waitUntil(`${what}: the saved theme in the file`, () => storedSettings().theme, (saved) => saved === theme);
        await waitUntil(`${what}: the page showing the saved theme`, () => page.locator("html").getAttribute("data-theme"), (shown) => shown === theme);
        // The next edit saves the whole record the page shows: the theme stays.
        const autostart = page.getByRole("switch", { name: /^Khởi động cùng / });
        const wasOn = (await autostart.getAttribute("aria-checked")) === "true";
        await autostart.click();
        const after = await waitUntil(`${what}: the next edit in the file`, storedSettings, (saved) => (saved.autostart === true) !== wasOn);
        assert.equal(after.theme, theme, what);
      }
      assert.deepEqual(errors, []);
    }
  });

  it("a hotkey opens the popup while a page's save and a tray click wait for the disk", async () => {
    slowFlushes(2000);
    const text = "確認します";
    await simulated("sim:open_window", { id: 40, title: "general | Acme - Slack", exe: "/usr/bin/slack", content: text, selection: text, editable: false });
    const before = storedSettings();
    const pageSave = control.call("settings_set", { value: { ...before, theme: before.theme === "dark" ? "light" : "dark" } });
    await waitUntil("the page's save waiting for the disk", savesOnTheirWay, (names) => names.length > 0);
    const click = control.call("sim:tray_click", { id: before.model === "haiku" ? "ai|claude|sonnet" : "ai|claude|haiku" });
    const seen = popupEvents.length;
    const pressedAt = Date.now();
    const pressed = control.call("sim:press_hotkey", { text: before.hotkeys.auto });
    const since = () => popupEvents.slice(seen);
    const opened = await waitUntil("popup:open", () => since().find((frame) => frame.event === "popup:open" && frame.payload.text === text), Boolean);
    const took = opened.at - pressedAt;
    assert.equal((await pressed).value, true);
    assert.equal((await click).value, true);
    assert.equal((await pageSave).ok, true);
    const trayAnnounced = () => since().findIndex((frame) => frame.event === "settings:changed" && frame.payload.from === "tray");
    await waitUntil("the tray's save", trayAnnounced, (index) => index >= 0);
    // The popup opened before the tray's save was done: the click left the loop free.
    assert.ok(since().indexOf(opened) < trayAnnounced(), "the tray's save was announced before the popup opened");
    assert.ok(took < 1000, `hotkey to popup:open took ${took} ms`);
    slowFlushes(0);
    console.log(`hotkey to popup:open while a save waited for the disk: ${took} ms`);
  });

  it("a hotkey changed in a page with a tray AI click 200 ms later leaves every hotkey working and none reported failed", async () => {
    slowFlushes(2000);
    const { page, errors } = await mainWindowPage("Thao tác nhanh");
    const button = page.getByRole("button", { name: "Phím tắt: Mở cửa sổ chính" });
    await button.click();
    await button.press("Control+Alt+H");
    await pause(200);
    const model = storedSettings().model === "haiku" ? "sonnet" : "haiku";
    const seen = popupEvents.length;
    assert.equal(await simulated("sim:tray_click", { id: `ai|claude|${model}` }), true, "the tray offers the AI choice");
    // The tray's save is announced; the page's whole record, when it reaches the program after the click
    // (a busy machine), replaces the choice but never the hotkey.
    await waitUntil(
      "the tray's save",
      () => popupEvents.slice(seen).find((frame) => frame.event === "settings:changed" && frame.payload.from === "tray"),
      (frame) => frame?.payload.settings.model === model,
    );
    const saved = await waitUntil("the page's save in the file", storedSettings, (settings) => settings.hotkeys?.main === "Ctrl+Alt+H");
    // The page's reply to its save: no shortcut failed.
    const replies = await waitUntil(
      "the reply to the page's save",
      () => page.evaluate(() => window.__framesIn.map((text) => JSON.parse(text)).filter((frame) => frame.value?.failedHotkeys)),
      (found) => found.length > 0,
    );
    assert.deepEqual(replies.map((frame) => frame.value.failedHotkeys), [[]]);
    assert.equal(await page.getByText("ứng dụng khác đang dùng tổ hợp này", { exact: false }).count(), 0);
    for (const text of ["Ctrl+Alt+H", saved.hotkeys.auto, saved.hotkeys.review, saved.hotkeys.reading])
      assert.equal(await simulated("sim:press_hotkey", { text }), true, `${text} is registered`);
    assert.deepEqual(errors, []);
    slowFlushes(0);
  });
});
