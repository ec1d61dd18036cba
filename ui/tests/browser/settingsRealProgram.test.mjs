// The quick-actions and data settings against the real program on the simulated desktop, through its test
// bridge, in Vietnamese and Japanese: the running-applications menu, a captured shortcut, backup, restore,
// wipe and the privacy page. The program must be built first (see realProgram.test.mjs).
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { browserChecks, connectAs, joinProgram, openProgramSettings, pollFor, recordBridgeFrames, screenshot, startProgram, waitUntil } from "./harness.mjs";

let program;
let control;

const checks = browserChecks({
  setUp: async () => {
    program = await startProgram();
    control = await connectAs(program, "popup");
    const loaded = await control.call("settings_get");
    assert.equal(loaded.ok, true, JSON.stringify(loaded));
    const settings = { ...loaded.value, onboarded: true, language: "vi", quickActions: { ...loaded.value.quickActions, appScope: "selected", apps: [] } };
    assert.equal((await control.call("settings_set", { value: settings })).ok, true);
  },
  tearDown: async () => {
    control?.close();
    await program?.stop();
  },
});

async function simulated(cmd, args = {}) {
  const answer = await control.call(cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

async function setSettings(change) {
  const loaded = await control.call("settings_get");
  const saved = await control.call("settings_set", { value: { ...loaded.value, ...change } });
  assert.equal(saved.ok, true, JSON.stringify(saved));
}

function storedSettings() {
  return JSON.parse(readFileSync(join(program.home, "config", "com.tolvenmarch.desktop", "settings.json"), "utf8"));
}

/** The main window's page on the settings section `section` (its button's name), in a context of its own. */
async function openSection(section) {
  const context = await checks.newContext();
  return { context, ...(await openProgramSettings(context, program, checks.url, section)) };
}

describe("quick-actions section", () => {
  it("lists running programs sorted and stores the one picked", async () => {
    await setSettings({ language: "vi" });
    await simulated("sim:open_window", { id: 21, title: "Zed", exe: "/usr/bin/zed" });
    await simulated("sim:open_window", { id: 22, title: "Alpha", exe: "/usr/bin/alpha" });
    await simulated("sim:open_window", { id: 23, title: "Mail", exe: "/usr/bin/Mail" });
    const { page, context, errors } = await openSection("Thao tác nhanh");
    await page.getByRole("button", { name: "Thêm ứng dụng đang chạy" }).click();
    const menu = page.getByRole("menu", { name: "Ứng dụng đang chạy" });
    await menu.getByRole("menuitem").first().waitFor();
    const names = await menu.getByRole("menuitem").allTextContents();
    const programs = names.map((text) => text.slice(1)).filter((text) => /^(alpha|Mail|zed)/.test(text));
    assert.deepEqual(programs, ["alphaalpha", "MailMail", "zedzed"]);
    await screenshot(page, "settings-quick-menu-vi");
    await menu.getByRole("menuitem", { name: /Mail/ }).click();
    const apps = await pollFor(() => storedSettings().quickActions.apps, (value) => value.length === 1);
    assert.deepEqual(apps, [{ exe: "Mail", name: "Mail" }]);
    assert.deepEqual(errors, []);
  });

  it("refuses Shift+A and a taken shortcut, then saves and registers the captured one", async () => {
    await setSettings({ language: "ja" });
    const { page, context, errors } = await openSection("クイック操作");
    const button = page.getByRole("button", { name: "ショートカット: メイン画面を開く" });
    await button.click();
    await button.press("Shift+A");
    await page.getByText("ショートカットには Ctrl、Alt、Super のいずれかが必要です").waitFor();
    await button.press("Control+Alt+J");
    await page.getByText(/Ctrl\+Alt\+J は「翻訳（翻訳先の言語を自動で判断）」で使用中です/).waitFor();
    await button.press("Control+Alt+K");
    const hotkeys = await pollFor(() => storedSettings().hotkeys, (value) => value.main === "Ctrl+Alt+K");
    assert.equal(hotkeys.main, "Ctrl+Alt+K");
    await screenshot(page, "settings-quick-ja");
    // The new shortcut is registered: pressing it on the desktop shows the main window. The settings
    // file is written before the shortcuts are registered again, so the press waits for that.
    await waitUntil("Ctrl+Alt+K registered", () => simulated("sim:press_hotkey", { text: "Ctrl+Alt+K" }), (pressed) => pressed === true);
    assert.deepEqual(errors, []);
  });

  it("a captured translate shortcut opens the popup", async () => {
    await setSettings({ language: "vi" });
    const { page, context } = await openSection("Thao tác nhanh");
    const button = page.getByRole("button", { name: "Phím tắt: Dịch (tự chọn ngôn ngữ đích)" });
    await button.click();
    await button.press("Control+Alt+Y");
    await pollFor(() => storedSettings().hotkeys, (value) => value.auto === "Ctrl+Alt+Y");
    await screenshot(page, "settings-quick-vi");
    await context.close();

    const popup = await openPopupPage();
    const text = "確認します";
    await simulated("sim:open_window", { id: 30, title: "general | Acme - Slack", exe: "/usr/bin/slack", content: text, selection: text, editable: false });
    await waitUntil("Ctrl+Alt+Y registered", () => simulated("sim:press_hotkey", { text: "Ctrl+Alt+Y" }), (pressed) => pressed === true);
    await popup.page.locator('header [data-app][aria-label="Slack"]').waitFor();
  });
});

/** A browser page joined as the program's popup window, once it listens for `popup:open`. */
async function openPopupPage() {
  const context = await checks.newContext();
  const page = await context.newPage();
  await recordBridgeFrames(page);
  await joinProgram(page, program, "popup");
  await page.goto(checks.url);
  await page.waitForFunction(() => window.__bridgeFrames.some((frame) => frame.includes('"shell:ready"')));
  return { page, context };
}

describe("data section", () => {
  it("backs up to the chosen file and names it", async () => {
    await setSettings({ language: "vi" });
    const file = join(program.home, "backup-vi.db");
    await simulated("sim:file_choice", { path: file });
    const { page, context, errors } = await openSection("Dữ liệu");
    await page.getByRole("button", { name: "Sao lưu..." }).click();
    await page.getByText(`Đã sao lưu vào ${file}`).waitFor();
    assert.equal(existsSync(file), true);
    await screenshot(page, "settings-data-vi");
    assert.deepEqual(errors, []);
  });

  it("refuses to restore a file that is no backup", async () => {
    await setSettings({ language: "vi" });
    const file = join(program.home, "not-a-backup.db");
    writeFileSync(file, "plain text, not a database");
    await simulated("sim:file_choice", { path: file });
    const { page, context } = await openSection("Dữ liệu");
    await page.getByRole("button", { name: "Khôi phục..." }).click();
    await page.getByRole("button", { name: "Chọn file và thay dữ liệu" }).click();
    await page.getByText("Không khôi phục được: File không phải bản sao lưu của Tolvenmarch").waitFor();
  });

  it("wipes the glossary after the confirmation", async () => {
    await setSettings({ language: "ja" });
    assert.equal((await control.call("glossary_add", { ja: "見積", vi: "báo giá", note: "", kind: "term" })).ok, true);
    const { page, context } = await openSection("データ");
    await page.getByRole("button", { name: "データを削除…" }).click();
    await page.getByRole("button", { name: "復元…" }).click(); // one confirmation at a time
    assert.equal(await page.getByRole("button", { name: "削除する" }).count(), 0);
    await page.getByRole("button", { name: "キャンセル" }).click();
    await page.getByRole("button", { name: "データを削除…" }).click();
    await page.getByRole("button", { name: "削除する" }).click();
    await page.getByText("すべてのデータを削除しました").waitFor();
    const listed = await control.call("glossary_list");
    assert.deepEqual(listed.value, []);
    await screenshot(page, "settings-data-ja");
  });

  it("shows this installation's usage id, selected whole by a click, and the switch turns the usage numbers off", async () => {
    await setSettings({ language: "vi", telemetry: true });
    const usageFile = join(program.home, "data", "com.tolvenmarch.desktop", "telemetry.json");
    const installId = JSON.parse(readFileSync(usageFile, "utf8")).install_id;
    assert.match(installId, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    const { page, context, errors } = await openSection("Dữ liệu");
    const shown = page.locator("[data-install-id]");
    await page.locator(`[data-install-id]:text-is("${installId}")`).waitFor();
    assert.equal(await shown.evaluate((node) => getComputedStyle(node).fontSize), "12px");
    await page.getByText("phiên bản app và Linux.", { exact: false }).waitFor();
    await shown.click();
    assert.equal(await page.evaluate(() => String(window.getSelection())), installId);
    const usageSwitch = page.getByRole("switch", { name: "Gửi thống kê sử dụng" });
    assert.equal(await usageSwitch.getAttribute("aria-checked"), "true");
    await usageSwitch.click();
    const stored = await pollFor(() => storedSettings(), (settings) => settings.telemetry === false);
    assert.equal(stored.telemetry, false);
    assert.equal(await usageSwitch.getAttribute("aria-checked"), "false");
    await screenshot(page, "settings-usage-vi");
    assert.deepEqual(errors, []);
  });

  it("opens the privacy page in the settings language", async () => {
    for (const [language, section, button, address] of [
      ["ja", "データ", "表示", "https://tolvenmarch.app/privacy?lang=ja"],
      ["vi", "Dữ liệu", "Xem", "https://tolvenmarch.app/privacy"],
    ]) {
      await setSettings({ language });
      const { page, context } = await openSection(section);
      const before = (await simulated("sim:opened")).opened.length;
      await page.getByRole("button", { name: button, exact: true }).click();
      // Only what this click opened: a click that opens nothing and one that opens another address fail apart.
      const added = async () => (await simulated("sim:opened")).opened.slice(before);
      assert.deepEqual(await waitUntil(`the ${language} click on "${button}" to open a page`, added, (opened) => opened.length > 0), [address]);
      await context.close();
    }
  });
});
