// The prototype in Chromium walked as a new user walks it, in Vietnamese and Japanese, on the Linux
// profile (`?os=linux`, `?os=linux-wayland`) and the Windows one: what each screen says and what its
// buttons and keys do.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { browserChecks } from "./harness.mjs";

const checks = browserChecks();

const words = {
  vi: { mainScreen: "Cửa sổ chính", settings: "Cài đặt", search: "Tìm trong cài đặt", nothing: "Không có mục cài đặt nào khớp." },
  ja: { mainScreen: "メイン画面", settings: "設定", search: "設定を検索", nothing: "一致する設定はありません。" },
};

/** Opens the prototype at `search` in a context of its own; `use` gets {page, errors}; the context is closed after. */
async function withPrototype(language, search, use) {
  const context = await checks.newContext({ viewport: { width: 1400, height: 896 }, locale: language === "ja" ? "ja-JP" : "vi-VN" });
  try {
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.goto(checks.url + search);
    await page.locator("[data-playground]").waitFor();
    await use({ page, errors });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

/** Lets the page run what an event scheduled for after it, and draw the result. */
function settle(page) {
  return page.evaluate(() => new Promise((done) => setTimeout(() => requestAnimationFrame(() => done()), 0)));
}

/** The main window's settings tab on the section named `section` (or none). */
async function openSettings(page, language, section) {
  const w = words[language];
  await page.getByRole("button", { name: w.mainScreen }).click();
  const main = page.getByTestId("main-window");
  await main.getByRole("button", { name: w.settings, exact: true }).click();
  if (section) await main.getByRole("navigation").getByRole("button", { name: section, exact: true }).click();
  return main;
}

describe("the autostart row names the platform", () => {
  for (const [language, section, search, label] of [
    ["vi", "Chung", "?os=linux", "Khởi động cùng Linux"],
    ["ja", "一般", "?os=linux", "Linux 起動時に開始"],
    ["vi", "Chung", "", "Khởi động cùng Windows"],
  ]) {
    it(`${label} (${language}${search})`, async () => {
      await withPrototype(language, search, async ({ page }) => {
        const main = await openSettings(page, language, section);
        await main.getByRole("switch", { name: label }).waitFor();
        await main.locator(`[data-row="${label}"]`).waitFor();
      });
    });
  }
});

describe("the Wayland notice of the prototype", () => {
  for (const [language, section, notice, change] of [
    ["vi", "Thao tác nhanh", "phím tắt do GNOME quản lý", "Bấm vào một tổ hợp để đổi"],
    ["ja", "クイック操作", "ショートカットは GNOME が管理しています", "組み合わせをクリックすると変更できます"],
  ]) {
    it(`names GNOME and offers no change (${language})`, async () => {
      await withPrototype(language, "?os=linux-wayland", async ({ page }) => {
        const main = await openSettings(page, language, section);
        const shown = main.locator("[data-notice=hotkey-owner]");
        await shown.waitFor();
        assert.ok((await shown.innerText()).includes(notice));
        assert.ok(!(await main.innerText()).includes(change));
      });
    });
  }
});

describe("settings search hides a section with no row shown", () => {
  for (const language of ["vi", "ja"]) {
    it(`"Soniox" with meeting subtitles off shows no subtitles heading (${language})`, async () => {
      await withPrototype(language, "", async ({ page }) => {
        const main = await openSettings(page, language, null);
        await main.getByRole("searchbox", { name: words[language].search }).fill("Soniox");
        await main.getByText(words[language].nothing).waitFor();
        assert.equal(await main.locator("[data-result]:visible").count(), 0);
      });
    });
  }

  it("shows the subtitles rows once meeting subtitles are on", async () => {
    await withPrototype("vi", "", async ({ page }) => {
      const main = await openSettings(page, "vi", "Phụ đề cuộc họp");
      await main.getByRole("switch", { name: "Bật phụ đề cuộc họp" }).click();
      await main.getByRole("searchbox", { name: words.vi.search }).fill("Soniox");
      await main.locator("[data-result=subtitles]:visible").waitFor();
      await main.locator('[data-result=subtitles] [data-row="Key Soniox"]').waitFor();
      assert.equal(await main.getByText(words.vi.nothing).count(), 0);
    });
  });
});

describe("the popup's AI menu stays inside the popup", () => {
  for (const [language, partner, manage, aiSection] of [
    ["vi", "d1", "Thêm AI hoặc model…", "AI dịch"],
    ["ja", "d2", "AI・モデルを追加…", "翻訳AI"],
  ]) {
    it(`reaches its last item by keys and by the pointer without moving the popup's content (${language})`, async () => {
      await withPrototype(language, "", async ({ page }) => {
        await page.locator(`[data-message=${partner}] p`).click({ clickCount: 3 });
        await page.keyboard.press("Control+Alt+t");
        const popup = page.locator("[data-embedded-popup]");
        const trigger = popup.getByRole("button", { name: /^(AI dịch|翻訳AI): / });
        await trigger.click();
        const menu = popup.getByRole("menu", { name: /Chọn AI dịch|翻訳AIを選択/ });
        await menu.waitFor();
        // The popup grows while its answer streams in, so the popup and the element are measured at one moment.
        const inside = async (locator) => {
          const [shown, bounds] = await locator.evaluate((element) => {
            const box = (rect) => ({ y: rect.y, height: rect.height });
            return [box(element.getBoundingClientRect()), box(element.closest("[data-embedded-popup]").getBoundingClientRect())];
          });
          const fits = shown.y >= bounds.y - 0.5 && shown.y + shown.height <= bounds.y + bounds.height + 0.5;
          return fits || `${JSON.stringify(shown)} outside the popup ${JSON.stringify(bounds)}`;
        };
        assert.equal(await inside(menu), true, "the menu shows inside the popup");
        const last = menu.getByRole("menuitem", { name: manage });
        // Arrow Up from the checked first choice wraps to the last item.
        await page.keyboard.press("ArrowUp");
        assert.equal(await last.evaluate((element) => element === document.activeElement), true);
        assert.equal(await inside(last), true, "the focused last item shows inside the popup");
        assert.equal(await popup.locator("[data-popup]").evaluate((element) => element.scrollTop), 0);
        assert.equal(await inside(trigger), true, "the header stays in place");
        // The pointer: scroll the menu back up, then down to its end with the wheel, and click the item.
        await page.keyboard.press("ArrowDown");
        const menuBox = await menu.boundingBox();
        await page.mouse.move(menuBox.x + menuBox.width / 2, menuBox.y + menuBox.height / 2);
        await page.mouse.wheel(0, 2000);
        await page.waitForFunction(() => {
          const shown = document.querySelector('[data-embedded-popup] [role=menu][aria-label="Chọn AI dịch"], [data-embedded-popup] [role=menu][aria-label="翻訳AIを選択"]');
          return shown && shown.scrollTop + shown.clientHeight >= shown.scrollHeight - 1;
        });
        assert.equal(await inside(last), true, "the last item shows inside the popup after the wheel");
        const item = await last.boundingBox();
        await page.mouse.click(item.x + item.width / 2, item.y + item.height / 2);
        await page.getByTestId("main-window").getByRole("heading", { name: aiSection, exact: true }).waitFor();
      });
    });
  }
});

describe("the prototype does what it shows", () => {
  it("opens the meetings tab from the subtitles demo's record button", async () => {
    await withPrototype("vi", "", async ({ page }) => {
      await page.getByRole("navigation", { name: "Màn hình" }).getByRole("button", { name: "Phụ đề cuộc họp" }).click();
      await page.locator("[data-meeting-stage]").waitFor();
      await page.getByRole("button", { name: "Mở bản ghi cuộc họp trong app" }).click();
      const main = page.getByTestId("main-window");
      const tab = main.getByRole("navigation", { name: "Điều hướng" }).getByRole("button", { name: "Cuộc họp" });
      await tab.waitFor();
      assert.equal(await tab.getAttribute("aria-current"), "page");
    });
  });

  for (const [language, apiCard, start] of [
    ["vi", "Dùng API key của bạn", "Bắt đầu dùng"],
    ["ja", "ご自身の APIキーを使う", "使い始める"],
  ]) {
    it(`leaves the guide for the playground from its last screen (${language})`, async () => {
      await withPrototype(language, "", async ({ page }) => {
        await page.getByRole("navigation", { name: /^(Màn hình|画面)$/ }).getByRole("button", { name: /^(Onboarding|初期設定ガイド)$/ }).click();
        const guide = page.getByTestId("onboarding");
        await guide.getByRole("button", { name: apiCard }).click();
        await guide.getByLabel(/^(API key Claude|Claude の APIキー)$/).fill("sk-ant-test");
        await guide.getByRole("button", { name: /^(Lưu và dịch thử|保存してテスト翻訳)$/ }).click();
        await guide.getByRole("button", { name: /^(Tiếp tục|次へ)$/ }).and(page.locator(":enabled")).click();
        await guide.getByRole("button", { name: start }).click();
        await page.locator("[data-playground]").waitFor();
        assert.equal(await page.getByTestId("onboarding").count(), 0);
      });
    });
  }

  it("shows a Japanese message's readings with the reading hotkey", async () => {
    await withPrototype("vi", "", async ({ page }) => {
      await page.locator("[data-message=d1] p").click({ clickCount: 3 });
      await page.keyboard.press("Control+Alt+r");
      const popup = page.locator("[data-embedded-popup]");
      const ruby = popup.locator("ruby rt");
      await ruby.first().waitFor();
      const readings = await ruby.allTextContents();
      assert.ok(readings.includes("ふぐあい"), JSON.stringify(readings));
      // Ctrl+H shows the whole text in hiragana instead.
      await page.keyboard.press("Control+h");
      await popup.getByText(/ふぐあい/).waitFor();
      assert.equal(await popup.locator("ruby").count(), 0);
    });
  });

  it("puts readings over a Japanese answer with Ctrl+H", async () => {
    await withPrototype("ja", "", async ({ page }) => {
      await page.locator("[data-message=d2] p").click({ clickCount: 3 });
      await page.keyboard.press("Control+Alt+t");
      const popup = page.locator("[data-embedded-popup]");
      await popup.getByRole("button", { name: /^コピー/ }).and(page.locator(":enabled")).waitFor();
      await popup.locator("[data-popup]").focus();
      await page.keyboard.press("Control+h");
      await popup.locator("ruby rt").first().waitFor();
      assert.ok((await popup.locator("ruby rt").count()) > 1);
    });
  });
});

/** Windows words a Linux user should never read: program files, drive paths, the Store, the task tray. */
const WINDOWS_WORDS = /\.exe\b|\bEXE\b|\b[A-Z]:\\|Microsoft Store|タスクトレイ/i;

describe("the Linux profile speaks Linux", () => {
  for (const language of ["vi", "ja"]) {
    const w = words[language];
    it(`shows no Windows word in the main window, its menus and the playground (${language})`, async () => {
      await withPrototype(language, "?os=linux&store&rate", async ({ page }) => {
        assert.doesNotMatch(await page.locator("body").innerText(), WINDOWS_WORDS);
        await page.getByRole("button", { name: language === "ja" ? "システムトレイの Tolvenmarch" : "Tolvenmarch trong khay hệ thống" }).waitFor();
        // A finished answer in the playground: no Store rating ask on Linux.
        await page.locator(`[data-message=${language === "ja" ? "d2" : "d1"}] p`).click({ clickCount: 3 });
        await page.keyboard.press("Control+Alt+j");
        const popup = page.locator("[data-embedded-popup]");
        await popup.getByRole("button", { name: /^(Sao chép|コピー)/ }).and(page.locator(":enabled")).waitFor();
        // The one-time tip goes first; the rating ask would come after it.
        await popup.getByRole("button", { name: /^(Đã hiểu|OK)$/ }).click();
        await settle(page);
        assert.doesNotMatch(await popup.innerText(), WINDOWS_WORDS);

        const main = await openSettings(page, language, null);
        const nav = main.getByRole("navigation", { name: /^(Mục cài đặt|設定の項目)$/ });
        for (const section of await nav.getByRole("button").allTextContents()) {
          await nav.getByRole("button", { name: section, exact: true }).click();
          await main.getByRole("heading", { name: section, exact: true }).waitFor();
          assert.doesNotMatch(await main.innerText(), WINDOWS_WORDS, section);
          const field = main.locator("input[placeholder]");
          for (const placeholder of await field.evaluateAll((inputs) => inputs.map((input) => input.placeholder))) {
            assert.doesNotMatch(placeholder, WINDOWS_WORDS, `${section}: ${placeholder}`);
          }
        }
        // The running applications the quick-action section offers.
        await nav.getByRole("button", { name: language === "ja" ? "クイック操作" : "Thao tác nhanh", exact: true }).click();
        await main.getByRole("combobox", { name: language === "ja" ? "表示するアプリ" : "Hiện trong ứng dụng nào" }).selectOption("selected");
        await main.getByRole("button", { name: language === "ja" ? "実行中のアプリを追加" : "Thêm ứng dụng đang chạy" }).click();
        const menu = main.getByRole("menu");
        await menu.getByRole("menuitem").first().waitFor();
        assert.doesNotMatch(await menu.innerText(), WINDOWS_WORDS);

        // The glossary's shared file and the meetings' saved transcript are Linux paths.
        const tabs = main.getByRole("navigation", { name: /^(Điều hướng|ナビゲーション)$/ });
        await tabs.getByRole("button", { name: /^(Glossary|用語集)$/ }).click();
        await main.getByText("/home/minh/projects/rororedoz/docs/glossary.yaml").first().waitFor();
        assert.doesNotMatch(await main.innerText(), WINDOWS_WORDS);
        await tabs.getByRole("button", { name: w.settings, exact: true }).click();
        await nav.getByRole("button", { name: language === "ja" ? "会議字幕" : "Phụ đề cuộc họp", exact: true }).click();
        await main.getByRole("switch", { name: language === "ja" ? "会議字幕を使う" : "Bật phụ đề cuộc họp" }).click();
        await tabs.getByRole("button", { name: language === "ja" ? "会議" : "Cuộc họp", exact: true }).click();
        await main.getByRole("button", { name: language === "ja" ? "Markdown で保存" : "Lưu Markdown" }).and(page.locator(":enabled")).click();
        await page.getByRole("status").filter({ hasText: "/home/minh/Documents/meeting-" }).waitFor();
        assert.doesNotMatch(await page.locator("body").innerText(), WINDOWS_WORDS);
      });
    });
  }

  it("keeps the Windows forms on the Windows profile", async () => {
    await withPrototype("ja", "?store", async ({ page }) => {
      await page.getByRole("button", { name: "タスクトレイの Tolvenmarch" }).waitFor();
      const main = await openSettings(page, "ja", "アップデート");
      await main.getByText("Microsoft Store で更新").waitFor();
    });
  });
});

describe("texts in the page's language", () => {
  for (const [language, section, check, notes, other] of [
    ["ja", "アップデート", "今すぐ確認", "日本のユーザー向けに日本語の画面を用意しました。", "Giao diện tiếng Nhật cho người dùng Nhật."],
    ["vi", "Cập nhật", "Kiểm tra ngay", "Giao diện tiếng Nhật cho người dùng Nhật.", "日本のユーザー向けに日本語の画面を用意しました。"],
  ]) {
    it(`writes the offered update's notes in the page's language (${language})`, async () => {
      await withPrototype(language, "", async ({ page }) => {
        const main = await openSettings(page, language, section);
        await main.getByRole("button", { name: check }).click();
        await main.getByText(notes).waitFor();
        assert.ok(!(await main.innerText()).includes(other));
        // The banner above the other tabs gives the notes' first line.
        await main.getByRole("navigation", { name: /^(Điều hướng|ナビゲーション)$/ }).getByRole("button", { name: /^(Glossary|用語集)$/ }).click();
        const banner = main.locator("[data-update-banner]");
        await banner.getByText(notes).waitFor();
        assert.ok(!(await banner.innerText()).includes(other));
      });
    });
  }
});

describe("keyboard patterns of the roles", () => {
  const focused = (locator) => locator.evaluate((element) => element === document.activeElement);

  it("makes a segmented control one Tab stop whose arrow keys check the next choice", async () => {
    await withPrototype("vi", "", async ({ page }) => {
      const main = await openSettings(page, "vi", "AI dịch");
      const group = main.getByRole("radiogroup", { name: "Mức kính ngữ mặc định" });
      const radios = group.getByRole("radio");
      assert.deepEqual(await radios.evaluateAll((all) => all.map((radio) => radio.tabIndex)), [-1, -1, 0]);
      const formal = group.getByRole("radio", { name: "Trang trọng" });
      await formal.focus();
      await page.keyboard.press("ArrowRight");
      const casual = group.getByRole("radio", { name: "Thân mật" });
      assert.equal(await casual.getAttribute("aria-checked"), "true");
      assert.equal(await focused(casual), true);
      assert.deepEqual(await radios.evaluateAll((all) => all.map((radio) => radio.tabIndex)), [0, -1, -1]);
      await page.keyboard.press("ArrowLeft");
      assert.equal(await formal.getAttribute("aria-checked"), "true");
      assert.equal(await focused(formal), true);
      // Tab leaves the group instead of stopping at its other radios.
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), null);
    });
  });

  it("moves through the tray menu with the arrow keys and gives the focus back on Escape", async () => {
    await withPrototype("vi", "", async ({ page }) => {
      const button = page.getByRole("button", { name: "Tolvenmarch trong khay hệ thống" });
      await button.focus();
      await page.keyboard.press("Enter");
      const menu = page.getByRole("menu", { name: "Tolvenmarch" });
      const items = menu.getByRole("menuitem");
      await menu.waitFor();
      assert.equal(await focused(items.first()), true);
      await page.keyboard.press("ArrowDown");
      assert.equal(await focused(items.nth(1)), true);
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowUp");
      assert.equal(await focused(items.last()), true);
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      assert.equal(await focused(button), true);
    });
  });

  for (const [language, section, name] of [
    ["vi", "Chung", "Ứng dụng bị chặn"],
    ["ja", "一般", "除外するアプリ"],
  ]) {
    it(`names the blocked-apps field by its row (${language})`, async () => {
      await withPrototype(language, "?os=linux", async ({ page }) => {
        const main = await openSettings(page, language, section);
        const field = main.getByRole("textbox", { name });
        await field.fill("bitwarden");
        await field.press("Enter");
        await main.getByRole("button", { name: language === "ja" ? "bitwarden の除外を解除" : "Bỏ chặn bitwarden" }).waitFor();
      });
    });
  }
});
