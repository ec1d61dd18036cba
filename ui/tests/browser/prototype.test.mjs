// The prototype in Chromium, as a visitor uses it: the playground's chat, quick bar and popup, the tray
// menu and the scenarios, in both user languages; and the AI page's cloud panel for each start of the mock
// account that the page address's `cloud` parameter chooses.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { browserChecks, screenshot } from "./harness.mjs";

const checks = browserChecks();

const words = {
  vi: {
    noSelection: "Chưa chọn đoạn văn bản nào",
    paused: "Phím tắt đang tạm dừng, bật lại trong menu khay hệ thống",
    tray: "Tolvenmarch trong khay hệ thống",
    pause: "Tạm dừng phím tắt",
    sample: "Câu tiếng Việt",
    partner: "d1",
    reply: "Thứ Tư tuần sau được ạ, em sẽ gửi lịch chi tiết sau",
    replyMark: "水曜日",
    hideTeams: "Tắt trong Microsoft Teams",
    quota: /Đã hết hạn mức gói/,
    otherLanguage: "日本語",
    otherFirst: "Màn hình đăng nhập đang bị lỗi",
    status: "Claude: Hết hạn mức",
    openSettings: "Mở Cài đặt",
    aiSection: "AI dịch",
  },
  ja: {
    noSelection: "テキストが選択されていません",
    paused: "ショートカットは一時停止中です。タスクトレイのメニューで再開できます",
    tray: "タスクトレイの Tolvenmarch",
    pause: "ショートカットを一時停止",
    sample: "本番反映の依頼",
    partner: "d2",
    reply: "来週の水曜日で大丈夫です。詳しいスケジュールを送ってください。",
    replyMark: "Thứ Tư",
    hideTeams: "Microsoft Teams では表示しない",
    quota: /プランの利用枠を使い切りました/,
    otherLanguage: "Tiếng Việt",
    otherFirst: "ログイン画面で不具合が出ています",
    status: "Claude: 利用枠の上限",
    openSettings: "設定を開く",
    aiSection: "翻訳AI",
  },
};

async function openPrototype(language, { search = "", colorScheme = "light" } = {}) {
  const context = await checks.newContext({
    viewport: { width: 1400, height: 896 },
    colorScheme,
    locale: language === "ja" ? "ja-JP" : "vi-VN",
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(checks.url + search);
  await page.locator("[data-playground]").waitFor();
  return { page, context, errors };
}

/** Lets the page run what a mouse or key event scheduled for after it, and draw the result. */
function settle(page) {
  return page.evaluate(() => new Promise((done) => setTimeout(() => requestAnimationFrame(() => done()), 0)));
}

function hotkey(page, name) {
  const keys = { auto: "Control+Alt+t", review: "Control+Alt+c", reading: "Control+Alt+r", main: "Control+Alt+m" };
  return page.keyboard.press(keys[name]);
}

async function notice(page, text) {
  await page.getByRole("status").filter({ hasText: text }).waitFor();
}

async function selectMessage(page, id) {
  await page.locator(`[data-message=${id}] p`).click({ clickCount: 3 });
}

const box = (page) => page.locator("[data-message-box]");
const popup = (page) => page.locator("[data-embedded-popup]");
const bar = (page) => page.locator("[data-quick-bar]");

for (const language of ["vi", "ja"]) {
  const w = words[language];

  describe(`playground (${language})`, () => {
    it("says so when a hotkey finds nothing selected", async () => {
      const { page, context, errors } = await openPrototype(language);
      await page.locator("[data-chat-app] header").click();
      await hotkey(page, "auto");
      await notice(page, w.noSelection);
      assert.equal(await popup(page).count(), 0);
      assert.deepEqual(errors, []);
    });

    it("translates the whole message box when nothing in it is selected, and applying replaces it", async () => {
      const { page, context, errors } = await openPrototype(language);
      await page.getByRole("button", { name: w.sample }).click();
      assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute("data-message-box")), true);
      await hotkey(page, "auto");
      const answer = popup(page).locator("[data-answer-box]");
      await answer.waitFor();
      const translated = await answer.inputValue();
      assert.notEqual(translated, "");
      await answer.press("Enter");
      await popup(page).waitFor({ state: "detached" });
      assert.equal(await box(page).inputValue(), translated);
      assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute("data-message-box")), true);
      assert.deepEqual(
        await box(page).evaluate((element) => [element.selectionStart, element.selectionEnd]),
        [translated.length, translated.length],
      );
      assert.deepEqual(errors, []);
    });

    it("hides the bar in Teams with hide-in-this-app while Slack still shows it", async () => {
      const { page, context } = await openPrototype(language);
      await page.locator("[data-guide] select").selectOption("teams");
      await page.locator("[data-chat-app=teams]").waitFor();
      await selectMessage(page, "t1");
      await bar(page).waitFor();
      await bar(page).locator("[data-close]").click();
      await page.getByRole("menuitem", { name: w.hideTeams }).click();
      await bar(page).waitFor({ state: "detached" });
      await selectMessage(page, "t1");
      await settle(page);
      assert.equal(await bar(page).count(), 0);
      await page.locator("[data-guide] select").selectOption("slack");
      await selectMessage(page, "d1");
      await bar(page).waitFor();
    });

    it("puts the bar below the pointer after a downward drag that leaves room below", async () => {
      const { page, context } = await openPrototype(language);
      await box(page).fill("dòng thứ nhất của tin nhắn này\ndòng thứ hai của tin nhắn này");
      const area = await box(page).boundingBox();
      await page.mouse.move(area.x + 4, area.y + 6);
      await page.mouse.down();
      await page.mouse.move(area.x + 160, area.y + 36, { steps: 6 });
      await page.mouse.up();
      await bar(page).waitFor();
      const shown = await bar(page).boundingBox();
      assert.ok(shown.y >= area.y + 36 + 15, `bar at ${shown.y}, pointer at ${area.y + 36}`);
    });

    it("closes the popup and brings the other persona's chats when the language changes", async () => {
      const { page, context } = await openPrototype(language);
      const typed = '<img src="x" onerror="window.__ran = 1"><b>tin mới</b>';
      await box(page).fill(typed);
      await box(page).press("Enter");
      const sent = page.locator("[data-message^=me-] p");
      await sent.waitFor();
      // Typed text stays text.
      assert.equal(await sent.textContent(), typed);
      assert.equal(await sent.locator("img, b").count(), 0);
      await selectMessage(page, w.partner);
      await hotkey(page, "auto");
      await popup(page).waitFor();
      await page.getByRole("radio", { name: w.otherLanguage }).click();
      await popup(page).waitFor({ state: "detached" });
      await page.locator("[data-message=d1] p", { hasText: w.otherFirst }).waitFor();
      assert.equal(await page.locator("[data-message^=me-]").count(), 0);
    });

    it("runs a whole round: quick bar, a streamed answer, a reply applied into the message box", async () => {
      const { page, context, errors } = await openPrototype(language);
      await selectMessage(page, w.partner);
      // The caret shows only while the answer streams: a slow machine may poll after the stream has
      // ended, so the page notes whether it ever appeared.
      await page.evaluate(() => {
        window.caretSeen = false;
        new MutationObserver(() => {
          if (document.querySelector("[data-embedded-popup] .stream-caret")) window.caretSeen = true;
        }).observe(document.body, { subtree: true, childList: true, attributes: true });
      });
      await bar(page).locator("[data-action=translate]").click();
      await popup(page).waitFor();
      await popup(page).locator("[data-answer]:not(.stream-caret)").waitFor();
      assert.ok(await page.evaluate(() => window.caretSeen), "the caret showed while the answer streamed");
      assert.notEqual(await popup(page).locator("[data-answer]").innerText(), "");
      await screenshot(page, `playground-popup-light-${language}`);
      await popup(page).locator("[data-popup]").press("Control+Enter");
      const reply = popup(page).locator("[data-reply-box]");
      await reply.fill(w.reply);
      await reply.press("Enter");
      const result = popup(page).locator("[data-reply-result] [data-answer]:not(.stream-caret)");
      await result.waitFor();
      const translated = await result.innerText();
      assert.ok(translated.includes(w.replyMark), translated);
      await reply.press("Enter");
      await popup(page).waitFor({ state: "detached" });
      assert.equal(await box(page).inputValue(), translated);
      assert.deepEqual(errors, []);
    });

    it("shows the rate-limit panel about 600 ms after a request in the quota scenario, with a red tray dot", async () => {
      const { page, context } = await openPrototype(language);
      await page.getByTestId("scenario").selectOption("quota");
      await page.locator("[data-dot=red]").waitFor();
      await page.getByRole("button", { name: w.tray }).click();
      await page.locator("[data-claude-status=quota]", { hasText: w.status }).waitFor();
      await page.keyboard.press("Escape");
      await page.locator("[data-tray-menu]").waitFor({ state: "detached" });
      await selectMessage(page, w.partner);
      const asked = Date.now();
      await hotkey(page, "auto");
      await popup(page).getByRole("alert").filter({ hasText: w.quota }).waitFor();
      const waited = Date.now() - asked;
      assert.ok(waited >= 550, `the error came after ${waited} ms`);
      // Its way out to the AI settings opens the main window's screen there.
      await popup(page).getByRole("button", { name: w.openSettings }).click();
      await page.getByTestId("main-frame").getByRole("heading", { name: w.aiSection }).waitFor();
    });

    it("gives the paused notice for a hotkey after pausing from the tray, and the main hotkey opens the main window", async () => {
      const { page, context } = await openPrototype(language);
      await page.getByRole("button", { name: w.tray }).click();
      await page.getByRole("menuitem", { name: w.pause }).click();
      await page.locator("[data-dot=grey]").waitFor();
      await selectMessage(page, w.partner);
      await hotkey(page, "auto");
      await notice(page, w.paused);
      assert.equal(await popup(page).count(), 0);
      await hotkey(page, "main");
      await page.getByTestId("main-frame").waitFor();
      await page.getByTestId("main-window").waitFor();
      // The main window's frame is at most 1040 × 700, its navigation column as tall as the frame.
      const frame = await page.getByTestId("main-frame").locator("xpath=ancestor::section[1]").boundingBox();
      assert.ok(frame.width <= 1040 && frame.height <= 700, `${frame.width} × ${frame.height}`);
      const nav = await page.getByTestId("main-window").locator("nav").first().boundingBox();
      assert.ok(nav.height >= frame.height - 40, `navigation ${nav.height} high in a frame ${frame.height} high`);
      await screenshot(page, `prototype-main-${language}`);
    });
  });
}

describe("prototype frame", () => {
  it("shows the Linux hotkeys in the guide with ?os=linux", async () => {
    const { page, context } = await openPrototype("vi", { search: "?os=linux" });
    const caps = await page.locator("[data-step='1'] kbd").allTextContents();
    assert.deepEqual(caps.slice(0, 3), ["Ctrl", "Alt", "J"]);
  });

  it("closes the tray menu on an outside click, and the main window's close button returns to the playground", async () => {
    const { page, context } = await openPrototype("vi");
    await page.getByRole("button", { name: words.vi.tray }).click();
    await page.locator("[data-tray-menu]").waitFor();
    await page.locator("[data-chat-app] header").click();
    await page.locator("[data-tray-menu]").waitFor({ state: "detached" });
    await page.getByRole("button", { name: words.vi.tray }).click();
    await page.getByRole("menuitem", { name: "Cài đặt" }).click();
    await page.getByTestId("main-frame").waitFor();
    await page.getByRole("button", { name: "Đóng cửa sổ", exact: true }).click();
    await page.locator("[data-playground]").waitFor();
  });

  it("moves and resizes the popup on the page, keeps that for the next popup, and resets it", async () => {
    const { page, context } = await openPrototype("vi");
    await selectMessage(page, "d1");
    await hotkey(page, "auto");
    await popup(page).locator("[data-answer]:not(.stream-caret)").waitFor();
    const reset = popup(page).getByRole("button", { name: "Đặt lại vị trí và kích thước" });
    assert.equal(await reset.count(), 0);
    const start = await popup(page).boundingBox();
    assert.equal(Math.round(start.width), 500);
    const grip = popup(page).locator("header");
    const from = await grip.boundingBox();
    await page.mouse.move(from.x + 150, from.y + 20);
    await page.mouse.down();
    await page.mouse.move(from.x + 100, from.y + 80, { steps: 5 });
    await page.mouse.up();
    await page.waitForFunction((x) => document.querySelector("[data-embedded-popup]").getBoundingClientRect().x < x - 40, start.x);
    const east = popup(page).locator("[data-edge=East]");
    assert.equal(await east.getAttribute("title"), "Kéo để đổi độ rộng, nhấp đúp để về mặc định");
    const edge = await east.boundingBox();
    await page.mouse.move(edge.x + 2, edge.y + 40);
    await page.mouse.down();
    await page.mouse.move(edge.x + 2 - 400, edge.y + 40, { steps: 5 });
    await page.mouse.up();
    await page.waitForFunction(() => Math.round(document.querySelector("[data-embedded-popup]").getBoundingClientRect().width) === 360);
    await reset.waitFor();
    const moved = await popup(page).boundingBox();

    // The next popup opens where and as this one was left.
    await page.keyboard.press("Escape");
    await page.locator("[data-chat-app] header").click();
    await popup(page).waitFor({ state: "detached" });
    await selectMessage(page, "d3");
    await hotkey(page, "auto");
    await popup(page).waitFor();
    const again = await popup(page).boundingBox();
    assert.deepEqual([again.x, again.y, again.width], [moved.x, moved.y, moved.width]);
    await popup(page).locator("[data-edge=West]").dblclick();
    await page.waitForFunction(() => Math.round(document.querySelector("[data-embedded-popup]").getBoundingClientRect().width) === 500);
    await popup(page).getByRole("button", { name: "Đặt lại vị trí và kích thước" }).click();
    await popup(page).getByRole("button", { name: "Đặt lại vị trí và kích thước" }).waitFor({ state: "detached" });
  });

  it("asks for a rating with ?rate once the one-time tip has been shown", async () => {
    const { page, context } = await openPrototype("vi", { search: "?rate" });
    await selectMessage(page, "d1");
    await hotkey(page, "auto");
    await popup(page).locator("[data-tip]").waitFor();
    assert.equal(await popup(page).locator("[data-rating]").count(), 0);
    await page.locator("[data-chat-app] header").click();
    await popup(page).waitFor({ state: "detached" });
    await selectMessage(page, "d3");
    await hotkey(page, "auto");
    const ask = popup(page).getByRole("note").filter({ hasText: "Thấy hữu ích? Hãy đánh giá Tolvenmarch trên Microsoft Store." });
    await ask.waitFor();
    await ask.getByRole("button", { name: "Đánh giá" }).click();
    await ask.waitFor({ state: "detached" });
    // No Store to open in the prototype, and nothing to complain about.
    assert.equal(await page.getByText("not inside the program").count(), 0);
  });

  it("shows Claude Code as not installed in the guide's checklist while no_claude is picked", async () => {
    const { page, context } = await openPrototype("vi");
    await page.getByTestId("scenario").selectOption("no_claude");
    await page.getByRole("navigation", { name: "Màn hình" }).getByRole("button", { name: "Onboarding" }).click();
    await page.getByRole("button", { name: "Dùng gói Claude hoặc ChatGPT đang trả" }).click();
    await page.getByRole("button", { name: "Tài khoản Claude" }).click();
    await page.getByText("Máy chưa có Claude Code", { exact: false }).first().waitFor();
  });

  it("shows the quick bar at the message box's top after Ctrl+A in it", async () => {
    const { page, context } = await openPrototype("vi");
    await box(page).fill("Em đã deploy bản sửa rồi");
    await box(page).press("Control+a");
    await bar(page).waitFor();
    const [shown, area] = [await bar(page).boundingBox(), await box(page).boundingBox()];
    assert.ok(shown.y + shown.height <= area.y, `bar bottom ${shown.y + shown.height}, box top ${area.y}`);
    await bar(page).locator("[data-action=translate]").click();
    await popup(page).waitFor();
    assert.equal(await bar(page).count(), 0);
  });

  for (const colorScheme of ["light", "dark"]) {
    it(`looks right in the ${colorScheme} theme`, async () => {
      const { page, context, errors } = await openPrototype("vi", { colorScheme });
      await screenshot(page, `playground-${colorScheme}`);
      await page.getByRole("button", { name: words.vi.tray }).click();
      await page.locator("[data-tray-menu]").waitFor();
      await screenshot(page, `tray-menu-${colorScheme}`);
      await page.keyboard.press("Escape");
      await selectMessage(page, "d4");
      await hotkey(page, "auto");
      await popup(page).locator("[data-answer]:not(.stream-caret)").waitFor();
      await screenshot(page, `embedded-popup-${colorScheme}`);
      assert.deepEqual(errors, []);
    });
  }
});

const cloudWords = {
  vi: {
    mainScreen: "Cửa sổ chính",
    settings: "Cài đặt",
    signIn: "Đăng nhập Tolvenmarch",
    signOut: "Đăng xuất",
    tomorrow: "Ngày mai lại có lượt mới.",
    usage: {
      signedin: "Hôm nay còn 87 lượt dịch, 12 phút phụ đề.",
      minutes: "Hôm nay còn 87 lượt dịch, 0 phút phụ đề.",
      limit: "Đã dùng hết lượt của hôm nay.",
    },
  },
  ja: {
    mainScreen: "メイン画面",
    settings: "設定",
    signIn: "Tolvenmarch にログイン",
    signOut: "ログアウト",
    tomorrow: "明日になると、また使えるようになります。",
    usage: {
      signedin: "今日はあと翻訳 87 回、字幕 12 分使えます。",
      minutes: "今日はあと翻訳 87 回、字幕 0 分使えます。",
      limit: "今日の利用分を使い切りました。",
    },
  },
};

/** The prototype's AI page with the cloud row open. */
async function openCloudPanel(language, search) {
  const context = await checks.newContext({ viewport: { width: 1400, height: 896 }, locale: language === "ja" ? "ja-JP" : "vi-VN" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(checks.url + search);
  const w = cloudWords[language];
  await page.getByRole("button", { name: w.mainScreen }).click();
  await page.getByTestId("main-window").getByRole("button", { name: w.settings, exact: true }).click();
  const cloud = page.locator("[data-provider=cloud]");
  await cloud.waitFor();
  const closed = cloud.getByRole("button", { expanded: false });
  if ((await closed.count()) > 0) await closed.first().click();
  return { page, context, errors, cloud };
}

for (const language of ["vi", "ja"]) {
  const w = cloudWords[language];
  describe(`cloud panel on the prototype (${language})`, () => {
    for (const state of ["signedin", "minutes", "limit"]) {
      it(`shows the account's usage with ?cloud=${state}, and signs out`, async () => {
        const { page, context, errors, cloud } = await openCloudPanel(language, `?cloud=${state}`);
        const account = cloud.getByTestId("cloud-account");
        await account.getByText(w.usage[state], { exact: true }).waitFor();
        assert.ok((await account.innerText()).includes("minh.nguyen@example.com"));
        assert.equal(await account.getByText(w.tomorrow).count(), state === "limit" ? 1 : 0);
        await screenshot(page, `prototype-cloud-${state}-${language}`);
        await account.getByRole("button", { name: w.signOut }).click();
        await cloud.getByRole("button", { name: w.signIn }).waitFor();
        assert.deepEqual(errors, []);
      });
    }

    it("offers the sign-in without an account (no cloud parameter, or an unknown one)", async () => {
      for (const search of ["", "?cloud=other"]) {
        const { page, context, errors, cloud } = await openCloudPanel(language, search);
        await cloud.getByRole("button", { name: w.signIn }).waitFor();
        assert.equal(await cloud.getByTestId("cloud-account").count(), 0);
        if (search === "") await screenshot(page, `prototype-cloud-signedout-${language}`);
        assert.deepEqual(errors, []);
        await context.close();
      }
    });
  });
}
