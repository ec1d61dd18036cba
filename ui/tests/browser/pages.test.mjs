// The built pages in Chromium: the building blocks in both themes, routing by window label, the settings
// store against a stand-in program, and the size of what the popup loads first.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { gzipSync } from "node:zlib";
import { join } from "node:path";
import { distDir, fakeProgramScript, launchBrowser, screenshot, serveDist } from "./harness.mjs";

let server;
let browser;

before(async () => {
  server = await serveDist();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(options = {}, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 760 }, ...contextOptions });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  if (options.program) await page.addInitScript(fakeProgramScript(options.program));
  await page.goto(server.url + (options.search ?? ""));
  return { page, context, errors };
}

function style(page, selector, property) {
  return page.locator(selector).first().evaluate((element, name) => getComputedStyle(element)[name], property);
}

describe("prototype frame and building blocks", () => {
  it("shows the building blocks in the light and the dark theme", async () => {
    const { page, context, errors } = await openPage({}, { colorScheme: "light" });
    await page.getByTestId("blocks").waitFor();
    assert.equal(await page.title(), "Tolvenmarch Prototype");
    assert.equal(await page.locator("html").getAttribute("data-theme"), "light");
    assert.equal(await page.locator("html").getAttribute("lang"), "vi");
    assert.equal(await style(page, "body", "backgroundColor"), "rgb(223, 230, 240)");
    assert.equal(await style(page, "body", "fontSize"), "14px");
    assert.equal(await style(page, "[data-variant=accent]", "backgroundColor"), "rgb(43, 95, 217)");
    assert.equal(await style(page, "[data-variant=secondary]", "height"), "32px");
    assert.equal(await style(page, "button[role=switch]", "width"), "36px");
    assert.equal(await style(page, "button[role=switch]", "height"), "20px");
    assert.equal(await style(page, "kbd", "height"), "18px");
    assert.equal(await style(page, "section header", "height"), "36px");
    assert.equal(await style(page, "button:disabled", "opacity"), "0.5");
    assert.equal(await page.getByRole("button", { name: "Đóng cửa sổ" }).getAttribute("title"), "Đóng cửa sổ");
    assert.deepEqual(await page.locator("[role=radio][aria-checked=true]").allTextContents(), ["Tiếng Việt", "Trang trọng"]);
    assert.equal(await style(page, "[role=radio][aria-checked=true] >> nth=1", "backgroundColor"), "rgb(255, 255, 255)");
    assert.equal(await style(page, "span[lang=ja]", "fontFamily"), '"Yu Gothic UI", "Meiryo UI", "Segoe UI", sans-serif');
    await screenshot(page, "blocks-light");

    await page.getByTestId("theme-toggle").click();
    await page.waitForTimeout(400); // controls ease their colours over 150 ms
    assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
    assert.equal(await style(page, "body", "backgroundColor"), "rgb(18, 22, 30)");
    assert.equal(await style(page, "[data-variant=accent]", "backgroundColor"), "rgb(122, 162, 255)");
    assert.equal(await style(page, "html", "colorScheme"), "dark");
    await screenshot(page, "blocks-dark");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("follows the system theme and the user's language", async () => {
    const { page, context } = await openPage({}, { colorScheme: "dark", locale: "ja-JP" });
    await page.getByTestId("blocks").waitFor();
    assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
    assert.equal(await page.locator("html").getAttribute("lang"), "ja");
    assert.ok(await page.getByRole("button", { name: "ウィンドウを閉じる" }).isVisible());
    await page.getByRole("radio", { name: "Tiếng Việt" }).click();
    assert.equal(await page.locator("html").getAttribute("lang"), "vi");
    await context.close();
  });

  it("shows a notice as a status pill and switches animations off under reduced motion", async () => {
    const { page, context } = await openPage({}, { reducedMotion: "reduce", colorScheme: "light" });
    await page.getByRole("button", { name: "toast" }).click();
    const status = page.getByRole("status");
    assert.equal(await status.textContent(), "Đã lưu");
    assert.equal(await style(page, "[role=status]", "backgroundColor"), "rgb(27, 29, 34)");
    assert.equal(await style(page, "[role=status]", "animationName"), "none");
    assert.equal(await style(page, ".skeleton", "animationName"), "none");
    await context.close();
  });

  it("shows Super for the Windows key on the linux platform", async () => {
    const { page, context } = await openPage({ search: "?os=linux" });
    await page.getByTestId("blocks").waitFor();
    const caps = await page.getByTestId("blocks").locator("kbd").allTextContents();
    assert.deepEqual(caps, ["Esc", "Ctrl", "Alt", "J", "Ctrl", "Super", "K"]);
    await context.close();
  });
});

describe("program windows", () => {
  it("routes by window label", async () => {
    const cases = [
      ["quickbar", "[data-quick-bar]", "rgb(249, 249, 251)"],
      ["popup", "[data-popup]", null],
      ["subtitles", "[data-placeholder=SubtitlesWindow]", "rgba(0, 0, 0, 0)"],
      ["something-else", "[data-testid=onboarding]", null],
    ];
    for (const [label, view, background] of cases) {
      const onReady = [["popup:open", popupRequest({ text: "確認します" })]];
      const { page, context, errors } = await openPage({ program: { label, settings: {}, onReady } });
      await page.locator(view).waitFor();
      if (background) assert.equal(await style(page, "body", "backgroundColor"), background, label);
      if (label === "subtitles") assert.equal(await page.locator("html").getAttribute("data-theme"), null);
      else assert.ok(await page.locator("html").getAttribute("data-theme"), label);
      if (label !== "something-else") assert.equal(await style(page, "html", "overflow"), "hidden");
      await screenshot(page, `route-${label}`);
      assert.deepEqual(errors, [], label);
      await context.close();
    }
  });

  it("switches the main window to MainWindow when onboarding finishes elsewhere, ignoring its own echo", async () => {
    const { page, context } = await openPage({ program: { label: "main", settings: { theme: "dark" } } });
    await page.locator("[data-testid=onboarding]").waitFor();
    assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
    await page.evaluate(() => window.__fakeProgram.event("settings:changed", { settings: { onboarded: true }, from: "main" }));
    await page.waitForTimeout(50);
    assert.ok(await page.locator("[data-testid=onboarding]").isVisible());
    await page.evaluate(() => window.__fakeProgram.event("settings:changed", { settings: { onboarded: true }, from: "tray" }));
    await page.locator("[data-testid=main-window]").waitFor();
    await context.close();
  });

  it("shows Onboarding with the defaults when the settings cannot be read, and writes nothing", async () => {
    const { page, context } = await openPage({ program: { label: "main", settingsError: "Permission denied" } });
    await page.locator("[data-testid=onboarding]").waitFor();
    const sent = await page.evaluate(() => window.__fakeProgram.sent.map((m) => m.cmd));
    assert.ok(sent.includes("settings_get"));
    assert.ok(!sent.includes("settings_set"));
    await context.close();
  });
});

/** A `popup:open` payload as the program sends it. */
function popupRequest(change = {}) {
  return {
    id: 1,
    direction: "ja_vi",
    text: "",
    origin: "chat",
    inMessageBox: false,
    app: "slack",
    conversation: "#dev-team",
    workspace: "Acme",
    error: null,
    conversationId: 7,
    threadId: null,
    keigo: null,
    target: null,
    readingOnly: false,
    canPaste: true,
    ...change,
  };
}

function sections(change = {}) {
  return { translation: "", backTranslation: "", notes: "", verdict: "", issues: "", suggestion: "", suggestionVi: "", advice: "", ...change };
}

const timing = { firstTokenMs: 40, totalMs: 120, thought: false, warm: true, model: "sonnet", promptVersion: 1, provider: "claude", fallbackFrom: null, tokens: null };

async function sentCalls(page, cmd) {
  return page.evaluate((name) => window.__fakeProgram.sent.filter((m) => m.cmd === name).map((m) => m.args), cmd);
}

describe("popup window", () => {
  for (const language of ["vi", "ja"]) {
    it(`streams a translation and copies it with Enter (${language})`, async () => {
      const stream = [
        { type: "thinking" },
        { type: "delta", sections: sections({ translation: "Tôi sẽ" }) },
        { type: "delta", sections: sections({ translation: "Tôi sẽ kiểm tra <b>ngay</b>" }) },
        { type: "done", sections: sections({ translation: "Tôi sẽ kiểm tra <b>ngay</b>" }), timing, rateLimit: null },
        { type: "saved", messageId: 3, threadId: 4 },
      ];
      const onReady = [["popup:open", popupRequest({ text: "すぐ確認します" })]];
      const { page, context, errors } = await openPage({ program: { label: "popup", settings: { language, onboarded: true }, stream, onReady } });
      const answer = page.locator("[data-answer]");
      await answer.filter({ hasText: "kiểm tra" }).waitFor();
      const copy = page.getByRole("button", { name: language === "vi" ? "Sao chép" : "コピー" });
      await copy.and(page.locator(":not([disabled])")).waitFor();
      // Model output is text: the markup stays visible as characters.
      assert.equal(await answer.textContent(), "Tôi sẽ kiểm tra <b>ngay</b>");
      assert.equal(await answer.locator("b").count(), 0);
      const translate = await sentCalls(page, "translate");
      assert.equal(translate.length, 1);
      assert.deepEqual(translate[0].request, {
        direction: "ja_vi",
        text: "すぐ確認します",
        keigo: "formal",
        keigoChosen: false,
        conversationId: 7,
        threadId: null,
        ai: null,
      });
      // The one-time tip shows under the first answer, and the page remembers that it was shown.
      await page.locator("[data-tip]").waitFor();
      assert.equal(
        await page.locator("[data-tip] span").first().textContent(),
        language === "vi" ? "Nhấn Enter để sao chép bản dịch, Ctrl+↵ để gõ câu trả lời." : "Enter で翻訳をコピーします。Tab で丁寧さを切り替えます。",
      );
      await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "settings_set"));
      assert.equal((await sentCalls(page, "settings_set"))[0].value.popupTipShown, true);
      await screenshot(page, `popup-translation-${language}`);
      await page.locator("[data-popup]").press("Enter");
      await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "popup_hide"));
      assert.deepEqual(await sentCalls(page, "popup_copy"), [{ text: "Tôi sẽ kiểm tra <b>ngay</b>" }]);
      assert.ok((await sentCalls(page, "popup_fit")).length > 0);
      assert.deepEqual(errors, []);
      await context.close();
    });

    it(`shows the error panel of a failed run (${language})`, async () => {
      const stream = [{ type: "error", kind: "network", message: "connect refused", provider: "openai" }];
      const onReady = [["popup:open", popupRequest({ text: "すぐ確認します" })]];
      const { page, context } = await openPage({ program: { label: "popup", settings: { language, onboarded: true }, stream, onReady } });
      const title = language === "vi" ? "Không kết nối được tới ChatGPT API" : "ChatGPT API に接続できません";
      await page.getByRole("alert").filter({ hasText: title }).waitFor();
      await screenshot(page, `popup-error-${language}`);
      await page.getByRole("button", { name: language === "vi" ? "Thử lại" : "再試行" }).click();
      await page.waitForFunction(() => window.__fakeProgram.sent.filter((m) => m.cmd === "translate").length === 2);
      await context.close();
    });
  }

  it("translates a Vietnamese reply to a Japanese message and pastes it on the second Enter", async () => {
    const main = [{ type: "done", sections: sections({ translation: "Anh kiểm tra giúp em nhé" }), timing, rateLimit: null }, { type: "saved", messageId: 1, threadId: 12 }];
    const replyCheck = [
      { type: "delta", sections: sections({ translation: "確認" }) },
      { type: "done", sections: sections({ translation: "確認します", backTranslation: "Tôi sẽ kiểm tra" }), timing, rateLimit: null },
    ];
    const onReady = [["popup:open", popupRequest({ text: "確認お願いします", inMessageBox: null })]];
    const { page, context, errors } = await openPage({
      program: { label: "popup", settings: { language: "vi", onboarded: true }, stream: [main, replyCheck], onReady },
    });
    await page.locator("[data-answer]").filter({ hasText: "Anh kiểm tra" }).waitFor();
    await page.locator("[data-popup]").press("Control+Enter");
    const box = page.locator("[data-reply-box]");
    await box.waitFor();
    await box.fill("Dạ em kiểm tra ngay");
    assert.ok(await page.getByRole("button", { name: "Dịch ↵" }).isVisible());
    await box.press("Enter");
    await page.locator("[data-reply-result]").filter({ hasText: "確認します" }).waitFor();
    const translate = await sentCalls(page, "translate");
    assert.equal(translate.length, 2);
    assert.deepEqual(translate[1].request, {
      direction: "vi_ja",
      text: "Dạ em kiểm tra ngay",
      keigo: "formal",
      keigoChosen: false,
      conversationId: 7,
      threadId: 12,
      ai: null,
    });
    await page.getByRole("button", { name: "Thay vào ô chat" }).waitFor();
    await screenshot(page, "popup-reply-vi");
    await box.press("Enter");
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "popup_apply"));
    assert.deepEqual(await sentCalls(page, "popup_apply"), [{ text: "確認します", keep: true }]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows a review's suggestion as a diff with its issues", async () => {
    const done = sections({
      verdict: "suggest",
      suggestion: "確認いたします",
      issues: "- politeness || します || いたします || 謙譲語にする\n- grammar: a\n- natural: b\n- spelling: c\n- other: d",
      suggestionVi: "Tôi xin phép kiểm tra",
    });
    const stream = [{ type: "delta", sections: sections({ suggestion: "確認" }) }, { type: "done", sections: done, timing, rateLimit: null }];
    const onReady = [["popup:open", popupRequest({ direction: "review_ja", text: "確認します", origin: "composer", inMessageBox: true })]];
    const { page, context } = await openPage({ program: { label: "popup", settings: { language: "vi", onboarded: true }, stream, onReady } });
    await page.locator("[data-verdict=suggest]").waitFor();
    assert.deepEqual(await page.locator("[data-diff] [data-piece]").evaluateAll((pieces) => pieces.map((p) => [p.dataset.piece, p.textContent])), [
      ["same", "確認"],
      ["ins", "いた"],
      ["same", "します"],
    ]);
    assert.ok(await page.getByText("Và 2 góp ý nhỏ khác, đã được sửa trong đề xuất.").isVisible());
    await screenshot(page, "popup-review-vi");
    await page.getByRole("button", { name: "Dùng đề xuất" }).click();
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "popup_apply"));
    assert.deepEqual(await sentCalls(page, "popup_apply"), [{ text: "確認いたします", keep: false }]);
    await context.close();
  });

  it("offers other AIs when the daily count is used up, and a pick runs again with it", async () => {
    const stream = [
      [{ type: "error", kind: "daily_limit", message: "limit", provider: "cloud" }],
      [{ type: "done", sections: sections({ translation: "Tôi sẽ kiểm tra" }), timing, rateLimit: null }],
    ];
    const answers = {
      ai_choices: [
        { provider: "claude", model: "sonnet", label: "", available: true, current: false },
        { provider: "cloud", model: "tolvenmarch", label: "", available: true, current: true },
      ],
    };
    const onReady = [["popup:open", popupRequest({ text: "確認します" })]];
    const { page, context } = await openPage({
      program: { label: "popup", settings: { language: "vi", onboarded: true, aiProvider: "cloud" }, stream, onReady, answers },
    });
    await page.getByRole("alert").filter({ hasText: "Đã dùng hết lượt dịch của hôm nay" }).waitFor();
    assert.deepEqual(await page.locator("[data-alternatives] button").allTextContents(), ["Claude Sonnet", "Thêm API key"]);
    await screenshot(page, "popup-daily-limit-vi");
    await page.getByRole("button", { name: "Claude Sonnet" }).click();
    await page.locator("[data-answer]").filter({ hasText: "Tôi sẽ kiểm tra" }).waitFor();
    const translate = await sentCalls(page, "translate");
    assert.deepEqual(translate[1].request.ai, { provider: "claude", model: "sonnet" });
    assert.equal((await sentCalls(page, "settings_set")).at(-1).value.aiProvider, "claude");
    await context.close();
  });

  it("asks for a rating when one is due, counts the ask and opens the store page", async () => {
    const stream = [{ type: "done", sections: sections({ translation: "Tôi sẽ kiểm tra" }), timing, rateLimit: null }];
    const onReady = [["popup:open", popupRequest({ text: "確認します" })]];
    const answers = { rating_due: true, rating_open: null };
    const settings = { language: "vi", onboarded: true, popupTipShown: true, storeRating: { times: 1, lastMs: 5, done: false } };
    const { page, context } = await openPage({ program: { label: "popup", settings, stream, onReady, answers } });
    await page.locator("[data-rating]").waitFor();
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "settings_set"));
    const counted = (await sentCalls(page, "settings_set"))[0].value.storeRating;
    assert.equal(counted.times, 2);
    assert.ok(counted.lastMs > 5);
    await page.getByRole("button", { name: "Đánh giá" }).click();
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "rating_open"));
    assert.equal((await sentCalls(page, "settings_set")).at(-1).value.storeRating.done, true);
    assert.equal(await page.locator("[data-rating]").count(), 0);
    await context.close();
  });

  it("drags and resets the window, and hides on losing the focus unless dragged or pinned", async () => {
    const onReady = [["popup:open", popupRequest({ text: "確認します" })]];
    const answers = { popup_geometry: { customized: true }, popup_user_change: null, popup_reset_geometry: null, "shell:start_dragging": null, "shell:start_resize_dragging": null, "shell:is_focused": false };
    const { page, context } = await openPage({ program: { label: "popup", settings: { language: "vi", onboarded: true }, onReady, answers } });
    await page.locator("[data-popup] header").waitFor();
    await page.getByRole("button", { name: "Đặt lại vị trí và kích thước" }).click();
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "popup_reset_geometry"));
    await page.mouse.move(40, 20);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "shell:start_dragging"));
    // Right after a drag the window stays when it loses the focus.
    await page.evaluate(() => window.__fakeProgram.event("window:focused", false));
    await page.waitForTimeout(400);
    assert.deepEqual(await sentCalls(page, "popup_hide"), []);
    await page.locator("[data-edge=SouthEast]").dispatchEvent("mousedown", { button: 0 });
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "shell:start_resize_dragging"));
    assert.deepEqual(await sentCalls(page, "shell:start_resize_dragging"), [{ edge: "se" }]);
    await page.waitForTimeout(900);
    await page.evaluate(() => window.__fakeProgram.event("window:focused", false));
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "popup_hide"));
    await context.close();
  });

  it("warns of a capture without a selection and closes by itself", async () => {
    const onReady = [["popup:open", popupRequest({ error: "no_selection" })]];
    const { page, context } = await openPage({ program: { label: "popup", settings: { language: "ja", onboarded: true }, onReady } });
    await page.getByRole("alert").filter({ hasText: "テキストが選択されていません" }).waitFor();
    await screenshot(page, "popup-no-selection-ja");
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "popup_hide"), null, { timeout: 5000 });
    assert.deepEqual(await sentCalls(page, "translate"), []);
    await context.close();
  });
});

describe("quick-bar window", () => {
  const quickActions = { enabled: true, appScope: "all", apps: [], hiddenApps: [] };
  const toolbarButtons = (page) =>
    page.locator("[role=toolbar] button").evaluateAll((buttons) => buttons.map((b) => b.dataset.action ?? "close"));

  for (const [app, japanese, expected] of [
    [{ exe: "slack", name: "Slack" }, true, ["translate", "review", "reading", "close"]],
    [{ exe: "firefox", name: "Firefox" }, false, ["translate", "review", "close"]],
  ]) {
    it(`shows the buttons for a ${japanese ? "Japanese" : "non-Japanese"} selection in ${app.name}`, async () => {
      const onReady = [["quickbar:shown", { ...app, japanese }]];
      const program = { label: "quickbar", settings: { language: "ja", onboarded: true, quickActions }, onReady,
                        answers: { quickbar_fit: null, quickbar_action: null, quickbar_hide: null } };
      const { page, context, errors } = await openPage({ program });
      await page.waitForFunction((count) => document.querySelectorAll("[role=toolbar] button").length === count, expected.length);
      assert.deepEqual(await toolbarButtons(page), expected);
      await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "quickbar_fit"));
      const fits = await sentCalls(page, "quickbar_fit");
      const box = await page.locator("[data-quick-bar]").boundingBox();
      assert.equal(fits.at(-1).width, Math.ceil(box.width));
      await screenshot(page, `quickbar-${app.exe}`);
      await page.locator("[data-action=translate]").click();
      await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "quickbar_action"));
      assert.deepEqual(await sentCalls(page, "quickbar_action"), [{ action: "translate" }]);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("hides itself in an application through its menu", async () => {
    const onReady = [["quickbar:shown", { exe: "Slack", name: "Slack", japanese: null }]];
    const program = { label: "quickbar", settings: { language: "vi", onboarded: true, quickActions }, onReady,
                      answers: { quickbar_fit: null, quickbar_action: null, quickbar_hide: null } };
    const { page, context, errors } = await openPage({ program });
    const close = page.getByRole("button", { name: "Ẩn thanh thao tác" }).and(page.locator("[aria-haspopup=menu]"));
    await close.waitFor();
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "quickbar_fit"));
    const closedHeight = (await sentCalls(page, "quickbar_fit")).at(-1).height;
    await close.click();
    // The open menu makes the bar taller, and the page says so at once.
    await page.waitForFunction(
      (height) => window.__fakeProgram.sent.some((m) => m.cmd === "quickbar_fit" && m.args.height > height),
      closedHeight,
    );
    await screenshot(page, "quickbar-hide-menu");
    await page.getByRole("menuitem", { name: "Tắt trong Slack" }).click();
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "quickbar_hide"));
    const saved = await sentCalls(page, "settings_set");
    assert.equal(saved.length, 1);
    assert.deepEqual(saved[0].value.quickActions.hiddenApps, [{ exe: "Slack", name: "Slack" }]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("bundle size", () => {
  it("keeps the popup's first load under 150 KiB gzip", async () => {
    const onReady = [["popup:open", popupRequest({ text: "確認します" })]];
    const { page, context } = await openPage({ program: { label: "popup", settings: {}, onReady } });
    const loaded = new Set();
    page.on("response", (response) => loaded.add(new URL(response.url()).pathname));
    await page.reload();
    await page.locator("[data-popup]").waitFor();
    let total = 0;
    for (const path of loaded) {
      if (!/\.(js|css|html)$/.test(path) && path !== "/") continue;
      const body = await readFile(join(distDir, path === "/" ? "index.html" : path));
      total += gzipSync(body, { level: 9 }).length;
    }
    console.log(`popup route, first load: ${(total / 1024).toFixed(1)} KiB gzip in ${loaded.size} files`);
    assert.ok(total < 150 * 1024, `popup first load is ${total} bytes gzip`);
    await context.close();
  });
});
