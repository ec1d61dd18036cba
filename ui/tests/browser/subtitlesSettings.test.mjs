// The meeting-subtitles settings in Chromium on the prototype: the three status lines, the key form's
// save, refusal and delete, and the Linux row and key-store name.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { browserChecks, screenshot } from "./harness.mjs";

const checks = browserChecks();

const words = {
  vi: {
    mainScreen: "Cửa sổ chính",
    settings: "Cài đặt",
    section: "Phụ đề cuộc họp",
    switch: "Bật phụ đề cuộc họp",
    ownKey: "Dùng key Soniox riêng",
    field: "Key Soniox",
    save: "Lưu",
    remove: "Xóa",
    refused: "Soniox không nhận key này. Kiểm tra lại key rồi lưu lần nữa.",
    removed: "Đã xóa key Soniox",
    saved: "Đã có key Soniox. Khi họp, nhấn",
    screenRow: "Chia sẻ màn hình",
  },
  ja: {
    mainScreen: "メイン画面",
    settings: "設定",
    section: "会議字幕",
    switch: "会議字幕を使う",
    ownKey: "自分の Soniox キーを使う",
    field: "Soniox のキー",
    save: "保存",
    remove: "削除",
    refused: "Soniox がこのキーを受け付けませんでした。キーを確認して、もう一度保存してください。",
    removed: "Soniox のキーを削除しました",
    saved: "Soniox のキーは保存済みです。",
    screenRow: "画面共有",
  },
};

async function openSection(language, search) {
  const context = await checks.newContext({ viewport: { width: 1400, height: 896 }, locale: language === "ja" ? "ja-JP" : "vi-VN" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(checks.url + search);
  const w = words[language];
  await page.getByRole("button", { name: w.mainScreen }).click();
  const main = page.getByTestId("main-window");
  await main.getByRole("button", { name: w.settings, exact: true }).click();
  await main.getByRole("navigation").getByRole("button", { name: w.section, exact: true }).click();
  await main.getByRole("switch", { name: w.switch }).click();
  return { page, main, context, errors, w };
}

function statusLine(main) {
  return main.locator("[data-key-status]");
}

describe("subtitles settings (prototype)", () => {
  it("listens through the cloud on Linux, saves an own key after a refusal, and deletes it", async () => {
    const { page, main, context, errors, w } = await openSection("vi", "?listen=nokey&cloud=signedin&os=linux");
    await statusLine(main).filter({ hasText: "Phụ đề nghe qua Tolvenmarch (minh.nguyen@example.com), không cần key riêng. Hôm nay còn 12 phút phụ đề." }).waitFor();
    assert.equal(await statusLine(main).locator("[data-mark]").getAttribute("data-mark"), "good");
    await main.getByText(w.screenRow, { exact: true }).waitFor();
    assert.equal(await main.getByRole("textbox", { name: w.field }).count(), 0);
    await screenshot(page, "subtitles-settings-cloud-linux-vi");

    await main.getByRole("button", { name: w.ownKey }).click();
    const field = main.getByLabel(w.field);
    assert.equal(await field.getAttribute("type"), "password");
    assert.equal(await field.getAttribute("placeholder"), "soniox_…");
    await field.fill("   ");
    assert.equal(await main.getByRole("button", { name: w.save, exact: true }).count(), 0);
    assert.equal(await main.getByRole("button", { name: w.remove, exact: true }).count(), 0);

    await field.fill("abc");
    await field.press("Enter");
    await main.getByRole("alert").filter({ hasText: w.refused }).waitFor();
    assert.equal(await field.inputValue(), "abc");

    await field.fill(" soniox_123 ");
    await main.getByRole("button", { name: w.save, exact: true }).click();
    await page.getByRole("status").filter({ hasText: "Đã lưu key Soniox vào kho khóa của hệ thống (GNOME Keyring / KWallet)" }).waitFor();
    await statusLine(main).filter({ hasText: w.saved }).waitFor();
    assert.equal(await main.getByRole("alert").count(), 0);
    assert.equal(await field.getAttribute("placeholder"), "•••••••• (đã lưu, nhập để thay)");

    await main.getByRole("button", { name: w.remove, exact: true }).click();
    await page.getByRole("status").filter({ hasText: w.removed }).waitFor();
    await statusLine(main).filter({ hasText: "Phụ đề nghe qua Tolvenmarch" }).waitFor();
    assert.deepEqual(errors, []);
  });

  it("shows the used-up minutes in the warning colour on Windows, without the Linux row", async () => {
    const { page, main, context, errors, w } = await openSection("ja", "?listen=nokey&cloud=minutes");
    await statusLine(main).filter({ hasText: "今日の字幕の時間を使い切りました。" }).waitFor();
    assert.equal(await statusLine(main).locator("[data-mark]").getAttribute("data-mark"), "warn");
    assert.equal(await main.getByText(w.screenRow, { exact: true }).count(), 0);
    await screenshot(page, "subtitles-settings-used-up-ja");
    assert.deepEqual(errors, []);
  });

  it("without an account or a key: the console line and the form at once; switching off hides the key row", async () => {
    const { main, context, errors, w } = await openSection("vi", "?listen=nokey");
    await statusLine(main).filter({ hasText: "Tạo key tại console.soniox.com" }).waitFor();
    assert.equal(await statusLine(main).locator("[data-mark]").count(), 0);
    await main.getByLabel(w.field).waitFor();
    await main.getByRole("switch", { name: w.switch }).click();
    await main.getByLabel(w.field).waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  });
});
