// The built pages in Chromium: the building blocks in both themes, routing by window label, the settings
// store against a stand-in program, and the size of what the popup loads first.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { browserChecks, fakeProgramScript, firstLoad, pollFor, popupRequest, screenshot } from "./harness.mjs";

const checks = browserChecks();

async function openPage(options = {}, contextOptions = {}) {
  const context = await checks.newContext({ viewport: { width: 1280, height: 760 }, ...contextOptions });
  // With `clock`, the page's timers run on a clock the check moves (it flows as usual until paused).
  if (options.clock) await context.clock.install();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  if (options.program) await page.addInitScript(fakeProgramScript(options.program));
  await page.goto(checks.url + (options.search ?? ""));
  return { page, context, errors };
}

function style(page, selector, property) {
  return page.locator(selector).first().evaluate((element, name) => getComputedStyle(element)[name], property);
}

describe("prototype frame and building blocks", () => {
  it("shows the building blocks in the light and the dark theme", async () => {
    const { page, context, errors } = await openPage({ search: "?blocks" }, { colorScheme: "light" });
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
    assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
    // Controls ease their colours over 150 ms: a busy machine may take longer to draw the end of it.
    assert.equal(await pollFor(() => style(page, "body", "backgroundColor"), (colour) => colour === "rgb(18, 22, 30)"), "rgb(18, 22, 30)");
    assert.equal(await pollFor(() => style(page, "[data-variant=accent]", "backgroundColor"), (colour) => colour === "rgb(122, 162, 255)"), "rgb(122, 162, 255)");
    assert.equal(await style(page, "html", "colorScheme"), "dark");
    await screenshot(page, "blocks-dark");
    assert.deepEqual(errors, []);
  });

  it("follows the system theme and the user's language", async () => {
    const { page, context } = await openPage({ search: "?blocks" }, { colorScheme: "dark", locale: "ja-JP" });
    await page.getByTestId("blocks").waitFor();
    assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
    assert.equal(await page.locator("html").getAttribute("lang"), "ja");
    assert.ok(await page.getByRole("button", { name: "ウィンドウを閉じる" }).isVisible());
    await page.getByRole("radio", { name: "Tiếng Việt" }).click();
    assert.equal(await page.locator("html").getAttribute("lang"), "vi");
  });

  it("shows a notice as a status pill and switches animations off under reduced motion", async () => {
    const { page, context } = await openPage({ search: "?blocks" }, { reducedMotion: "reduce", colorScheme: "light" });
    await page.getByRole("button", { name: "toast" }).click();
    const status = page.getByRole("status");
    assert.equal(await status.textContent(), "Đã lưu");
    assert.equal(await style(page, "[role=status]", "backgroundColor"), "rgb(27, 29, 34)");
    assert.equal(await style(page, "[role=status]", "animationName"), "none");
    assert.equal(await style(page, ".skeleton", "animationName"), "none");
  });

  it("shows Super for the Windows key on the linux platform", async () => {
    const { page, context } = await openPage({ search: "?os=linux&blocks" });
    await page.getByTestId("blocks").waitFor();
    const caps = await page.getByTestId("blocks").locator("kbd").allTextContents();
    assert.deepEqual(caps, ["Esc", "Ctrl", "Alt", "J", "Ctrl", "Super", "K"]);
  });
});

describe("program windows", () => {
  it("routes by window label", async () => {
    const cases = [
      ["quickbar", "[data-quick-bar]", "rgb(249, 249, 251)"],
      ["popup", "[data-popup]", null],
      ["subtitles", "[data-subtitles-bar]", "rgba(0, 0, 0, 0)"],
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

  it("switches the main window to MainWindow when onboarding finishes elsewhere, or in the page it held before loading again", async () => {
    // The tray's change, and a save of the main window's earlier page (its own label, a tag this page never gave).
    for (const from of [{ from: "tray", save: null }, { from: "main", save: "an-earlier-page-1" }]) {
      const { page, context } = await openPage({ program: { label: "main", settings: { theme: "dark" } } });
      await page.locator("[data-testid=onboarding]").waitFor();
      assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
      await page.evaluate((source) => window.__fakeProgram.event("settings:changed", { settings: { onboarded: true }, ...source }), from);
      await page.locator("[data-testid=main-window]").waitFor();
      await context.close();
    }
  });

  it("shows Onboarding with the defaults when the settings cannot be read, and writes nothing", async () => {
    const { page, context } = await openPage({ program: { label: "main", settingsError: "Permission denied" } });
    await page.locator("[data-testid=onboarding]").waitFor();
    const sent = await page.evaluate(() => window.__fakeProgram.sent.map((m) => m.cmd));
    assert.ok(sent.includes("settings_get"));
    assert.ok(!sent.includes("settings_set"));
  });
});

function sections(change = {}) {
  return { translation: "", backTranslation: "", notes: "", verdict: "", issues: "", suggestion: "", suggestionVi: "", advice: "", ...change };
}

const timing = { firstTokenMs: 40, totalMs: 120, thought: false, warm: true, model: "sonnet", promptVersion: 1, provider: "claude", fallbackFrom: null, tokens: null };

async function sentCalls(page, cmd) {
  return page.evaluate((name) => window.__fakeProgram.sent.filter((m) => m.cmd === name).map((m) => m.args), cmd);
}

/** Waits until the answer holds `text`: the text of a translation to read, the box of a finished rewrite. */
async function waitForAnswer(page, text) {
  await page.waitForFunction((want) => {
    const box = document.querySelector("[data-answer-box]");
    return (box ? box.value : document.querySelector("[data-answer]")?.textContent ?? "").includes(want);
  }, text);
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
      await waitForAnswer(page, "kiểm tra");
      assert.equal(await page.locator("header [data-app]").getAttribute("aria-label"), "Slack");
      assert.equal(await style(page, "header [data-app]", "backgroundColor"), "rgb(74, 21, 75)");
      const copy = page.getByRole("button", { name: language === "vi" ? "Sao chép" : "コピー" });
      await copy.and(page.locator(":not([disabled])")).waitFor();
      // Model output is text: the markup stays visible as characters. A Japanese user rewrites into
      // Vietnamese, whose finished answer is an editable box.
      if (language === "vi") assert.equal(await page.locator("[data-answer]").textContent(), "Tôi sẽ kiểm tra <b>ngay</b>");
      else assert.equal(await page.getByRole("textbox", { name: "ベトナム語訳（編集できます）" }).inputValue(), "Tôi sẽ kiểm tra <b>ngay</b>");
      assert.equal(await page.locator("[data-popup] b").count(), 0);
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
      // Asked for, the page tells when this run's steps happened, the first answer text painted last.
      await page.evaluate(() => window.__fakeProgram.event("popup:marks-query", null));
      await page.waitForFunction(() =>
        window.__fakeProgram.sent.some((m) => m.cmd === "shell:emit" && m.args.event === "popup:marks"));
      const marks = (await sentCalls(page, "shell:emit")).find((m) => m.event === "popup:marks").payload;
      assert.ok(marks.open > 0 && marks.open <= marks.asked && marks.asked <= marks.firstDelta && marks.firstDelta <= marks.painted,
                JSON.stringify(marks));
      await screenshot(page, `popup-translation-${language}`);
      await page.locator("[data-popup]").press("Enter");
      await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "popup_hide"));
      assert.deepEqual(await sentCalls(page, "popup_copy"), [{ text: "Tôi sẽ kiểm tra <b>ngay</b>" }]);
      assert.ok((await sentCalls(page, "popup_fit")).length > 0);
      assert.deepEqual(errors, []);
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
  });

  it("marks the rating done and shows the failure when the Store cannot be opened", async () => {
    const stream = [{ type: "done", sections: sections({ translation: "Tôi sẽ kiểm tra" }), timing, rateLimit: null }];
    const onReady = [["popup:open", popupRequest({ text: "確認します" })]];
    const settings = { language: "vi", onboarded: true, popupTipShown: true, storeRating: { times: 0, lastMs: 0, done: false } };
    const program = { label: "popup", settings, stream, onReady, answers: { rating_due: true }, rejects: { rating_open: "Không mở được (2)" } };
    const { page, context } = await openPage({ program });
    const ask = page.getByRole("note").filter({ hasText: "Thấy hữu ích? Hãy đánh giá Tolvenmarch trên Microsoft Store." });
    await ask.getByRole("button", { name: "Đánh giá" }).click();
    await page.getByText("Không mở được (2)").waitFor();
    const written = (await sentCalls(page, "settings_set")).map((call) => call.value.storeRating);
    assert.equal(written[0].times, 1);
    assert.deepEqual(written.at(-1), { ...written[0], done: true });
    assert.equal(await ask.count(), 0);
  });

  it("drags and resets the window, and hides on losing the focus unless dragged or pinned", async () => {
    const onReady = [["popup:open", popupRequest({ text: "確認します" })]];
    const answers = { popup_geometry: { customized: true }, popup_user_change: null, popup_reset_geometry: null, "shell:start_dragging": null, "shell:start_resize_dragging": null, "shell:is_focused": false };
    const { page, context } = await openPage({ clock: true, program: { label: "popup", settings: { language: "vi", onboarded: true }, onReady, answers } });
    await page.locator("[data-popup] header").waitFor();
    await page.getByRole("button", { name: "Đặt lại vị trí và kích thước" }).click();
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "popup_reset_geometry"));
    // From here the page's time moves only as the check moves it: the grace after a drag is counted in the
    // page's time, however slow the machine.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.mouse.move(40, 20);
    await page.mouse.down();
    await page.mouse.up();
    await page.clock.runFor(50);
    assert.deepEqual(await sentCalls(page, "shell:start_dragging"), [{}]);
    // Right after a drag the window stays when it loses the focus.
    await page.evaluate(() => window.__fakeProgram.event("window:focused", false));
    await page.clock.runFor(400);
    assert.deepEqual(await sentCalls(page, "popup_hide"), []);
    await page.locator("[data-edge=SouthEast]").dispatchEvent("mousedown", { button: 0 });
    await page.clock.runFor(50);
    assert.deepEqual(await sentCalls(page, "shell:start_resize_dragging"), [{ edge: "se" }]);
    // Once the grace has passed, losing the focus hides it.
    await page.clock.runFor(900);
    await page.evaluate(() => window.__fakeProgram.event("window:focused", false));
    await page.clock.runFor(200);
    assert.equal((await sentCalls(page, "popup_hide")).length, 1);
  });

  it("warns of a capture without a selection and closes by itself", async () => {
    const onReady = [["popup:open", popupRequest({ error: "no_selection" })]];
    const { page, context } = await openPage({ program: { label: "popup", settings: { language: "ja", onboarded: true }, onReady } });
    const alert = page.getByRole("alert").filter({ hasText: "テキストが選択されていません" });
    await alert.waitFor();
    await alert.filter({ hasText: "文字のある入力欄にカーソルを置いて" }).waitFor();
    await screenshot(page, "popup-no-selection-ja");
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "popup_hide"));
    assert.deepEqual(await sentCalls(page, "translate"), []);
  });

  it("asks only for a selection where the selection tools are not available", async () => {
    const onReady = [["popup:open", popupRequest({ error: "no_selection" })]];
    const answers = { platform_info: { selectionTools: false, hotkeyOwner: null } };
    const { page, context } = await openPage({ program: { label: "popup", settings: { language: "vi", onboarded: true }, onReady, answers } });
    await page.getByRole("alert").filter({ hasText: "Bôi đen tin nhắn cần dịch rồi nhấn phím tắt lại." }).waitFor();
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
  });
});

describe("bundle size", () => {
  it("keeps the popup's first load under 150 KiB gzip, without any prototype chunk", async () => {
    const onReady = [["popup:open", popupRequest({ text: "確認します" })]];
    const { page, context } = await openPage({ program: { label: "popup", settings: {}, onReady } });
    const load = await firstLoad(page, async () => {
      await page.reload();
      await page.locator("[data-popup]").waitFor();
    });
    console.log(`popup route, first load: ${(load.gzip / 1024).toFixed(1)} KiB gzip in ${load.files} files`);
    assert.ok(load.gzip < 150 * 1024, `popup first load is ${load.gzip} bytes gzip`);
    assert.deepEqual(load.prototype, []);
  });
});

/** The reading the stand-in program gives for every text; its markup must stay characters. */
const reading = {
  parts: [
    { text: "東京", ruby: "とうきょう" },
    { text: "に", ruby: null },
    { text: "<b>行</b>", ruby: "い" },
    { text: "きます", ruby: null },
  ],
  kana: "とうきょう に <b>い</b>きます",
};

async function waitForCall(page, cmd, count = 1) {
  await page.waitForFunction(([name, n]) => window.__fakeProgram.sent.filter((m) => m.cmd === name).length >= n, [cmd, count]);
}

describe("popup readings", () => {
  for (const language of ["vi", "ja"]) {
    const t = (vi, ja) => (language === "vi" ? vi : ja);

    it(`shows the answer's reading as ruby or kana and cycles it with Ctrl+H and the menu (${language})`, async () => {
      const answer = "東京に<b>行</b>きます";
      const stream = [{ type: "done", sections: sections({ translation: answer }), timing, rateLimit: null }];
      const onReady = [["popup:open", popupRequest({ direction: "vi_ja", text: "Tôi sẽ đi Tokyo", origin: "composer", inMessageBox: true })]];
      const settings = { language, onboarded: true, japaneseReading: "furigana", popupTipShown: true };
      const { page, context, errors } = await openPage({ program: { label: "popup", settings, stream, onReady, answers: { japanese_reading: reading } } });
      const ruby = page.locator("[data-ruby]");
      await ruby.waitFor();
      assert.deepEqual(await sentCalls(page, "japanese_reading"), [{ text: answer }]);
      assert.deepEqual(await ruby.locator("rt").allTextContents(), ["とうきょう", "い"]);
      assert.equal(await ruby.locator("b").count(), 0);
      assert.ok((await ruby.textContent()).includes("<b>行</b>"));
      const menuButton = page.getByRole("button", { name: t("Cách đọc: Furigana (Ctrl+H)", "読み方: ふりがな (Ctrl+H)") });
      assert.ok(await menuButton.isVisible());
      await screenshot(page, `popup-furigana-${language}`);

      await page.locator("[data-popup]").press("Control+h");
      const kana = page.locator("[data-kana]");
      await kana.waitFor();
      assert.equal((await sentCalls(page, "settings_set")).at(-1).value.japaneseReading, "kana");
      assert.equal(await kana.locator("p").textContent(), "とうきょう に <b>い</b>きます");
      assert.equal(await kana.locator("b").count(), 0);
      // A Vietnamese user rewrites into Japanese (an editable box once done); a Japanese user reads it.
      if (language === "vi") assert.equal(await page.getByRole("textbox", { name: "Bản tiếng Nhật, có thể sửa" }).inputValue(), answer);
      else assert.equal(await page.locator("[data-answer]").textContent(), answer);
      await screenshot(page, `popup-kana-${language}`);

      await page.getByRole("button", { name: t("Cách đọc: Hiragana (Ctrl+H)", "読み方: ひらがな (Ctrl+H)") }).click();
      const menu = page.getByRole("menu", { name: t("Cách đọc tiếng Nhật", "日本語の読み方") });
      await menu.waitFor();
      const focused = () => page.evaluate(() => document.activeElement?.textContent ?? "");
      assert.ok((await focused()).startsWith(t("Hiragana", "ひらがな")));
      await screenshot(page, `popup-reading-menu-${language}`);
      await page.keyboard.press("ArrowDown"); // wraps from the last choice to the first
      assert.ok((await focused()).startsWith(t("Tắt", "オフ")));
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.__fakeProgram.sent.filter((m) => m.cmd === "settings_set").at(-1).args.value.japaneseReading === "off");
      await kana.waitFor({ state: "detached" });
      assert.equal(await menu.count(), 0);
      assert.equal(await page.locator("[data-ruby]").count(), 0);
      assert.equal((await sentCalls(page, "japanese_reading")).length, 1);
      assert.deepEqual(errors, []);
    });

    it(`shows a reading-only popup in furigana, then kana, and translates on Enter (${language})`, async () => {
      const stream = [{ type: "done", sections: sections({ translation: "Tôi sẽ đi Tokyo" }), timing, rateLimit: null }];
      const onReady = [["popup:open", popupRequest({ text: "東京に行きます", readingOnly: true })]];
      const settings = { language, onboarded: true, popupTipShown: true };
      const { page, context, errors } = await openPage({ program: { label: "popup", settings, stream, onReady, answers: { japanese_reading: reading } } });
      await page.locator("[data-ruby]").waitFor();
      assert.deepEqual(await sentCalls(page, "japanese_reading"), [{ text: "東京に行きます" }]);
      const bar = page.locator("[data-reading-bar]");
      assert.equal(await bar.locator("span").first().textContent(), t("Cách đọc · Tiếng Nhật", "読み方 · 日本語"));
      assert.equal(await page.getByRole("combobox", { name: t("Cách đọc", "読み方") }).inputValue(), "furigana");
      assert.equal(await page.getByRole("combobox", { name: t("Dịch sang", "翻訳先の言語") }).count(), 0);
      assert.deepEqual(await sentCalls(page, "translate"), []);
      await screenshot(page, `popup-reading-only-furigana-${language}`);

      await page.locator("[data-popup]").press("Control+h");
      await page.locator("[data-kana]").waitFor();
      assert.equal(await page.locator("[data-source]").textContent(), "東京に行きます");
      assert.equal(await page.getByRole("combobox", { name: t("Cách đọc", "読み方") }).inputValue(), "kana");
      assert.deepEqual(await sentCalls(page, "settings_set"), []); // the display of one popup is not a setting
      await screenshot(page, `popup-reading-only-kana-${language}`);

      await page.locator("[data-popup]").press("Enter");
      await waitForAnswer(page, "Tôi sẽ đi Tokyo");
      assert.equal((await sentCalls(page, "translate"))[0].request.direction, "ja_vi");
      assert.equal(await bar.count(), 0);
      assert.deepEqual(errors, []);
    });
  }

  it("shows the captured text when the reading cannot be made", async () => {
    const onReady = [["popup:open", popupRequest({ text: "東京に行きます", readingOnly: true })]];
    const program = { label: "popup", settings: { language: "vi", onboarded: true }, onReady, rejects: { japanese_reading: "no dictionary" } };
    const { page, context } = await openPage({ program });
    await page.locator("[data-source]").filter({ hasText: "東京に行きます" }).waitFor();
    assert.equal(await page.locator("[data-waiting]").count(), 0);
  });
});

describe("popup sign-in panels", () => {
  for (const language of ["vi", "ja"]) {
    const t = (vi, ja) => (language === "vi" ? vi : ja);

    it(`signs in to Claude Code from the panel, takes a code and translates again (${language})`, async () => {
      const stream = [
        [{ type: "error", kind: "not_logged_in", message: "not logged in", provider: "claude" }],
        [{ type: "done", sections: sections({ translation: "Tôi sẽ kiểm tra" }), timing, rateLimit: null }],
      ];
      const onReady = [["popup:open", popupRequest({ text: "確認します" })]];
      const program = {
        label: "popup",
        settings: { language, onboarded: true, popupTipShown: true },
        stream,
        onReady,
        hold: ["account_login"],
        answers: { account_login_code: null },
      };
      const { page, context, errors } = await openPage({ program });
      const panel = page.getByRole("alert").filter({
        hasText: t("Claude chưa đăng nhập hoặc đăng nhập đã hết hạn", "Claude にログインしていないか、ログインの期限が切れています"),
      });
      await panel.waitFor();
      assert.ok(
        (await panel.textContent()).includes(
          t("Đăng nhập lại tài khoản Claude của bạn; trang đăng nhập sẽ mở ra.", "ご自身の Claude アカウントにもう一度ログインしてください。ログインページが開きます。"),
        ),
      );
      await screenshot(page, `popup-sign-in-${language}`);

      const signIn = page.getByRole("button", { name: t("Đăng nhập Claude", "Claude にログイン") });
      await signIn.click();
      await page.waitForFunction(() => window.__fakeProgram.held.account_login?.length === 1);
      assert.equal((await sentCalls(page, "account_login"))[0].account, "claude");
      await panel.filter({ hasText: t("Mời bạn đăng nhập Claude trên trang vừa mở.", "開いたページで Claude にログインしてください。") }).waitFor();
      assert.ok(await signIn.isDisabled());

      await page.evaluate(() => window.__fakeProgram.held.account_login[0].args.onEvent.onmessage({ kind: "code" }));
      const code = page.getByRole("textbox", { name: t("Mã đăng nhập", "ログインコード") });
      await code.fill(" abc-123 ");
      await code.press("Enter");
      await waitForCall(page, "account_login_code");
      assert.deepEqual(await sentCalls(page, "account_login_code"), [{ code: " abc-123 " }]);
      await panel.filter({ hasText: t("Đang kiểm tra mã…", "コードを確認しています…") }).waitFor();
      assert.deepEqual(await sentCalls(page, "translate").then((calls) => calls.length), 1);
      await screenshot(page, `popup-login-code-${language}`);

      await page.evaluate(() => window.__fakeProgram.held.account_login[0].args.onEvent.onmessage({ kind: "said", message: "Invalid code, try again" }));
      await panel
        .filter({ hasText: t("Mã chưa đúng. Hãy sao chép đủ cả mã trên trang rồi dán lại.", "コードが正しくありません。ページのコードをすべてコピーして、もう一度貼り付けてください。") })
        .waitFor();

      await page.evaluate(() => window.__fakeProgram.held.account_login[0].resolve(null));
      await waitForAnswer(page, "Tôi sẽ kiểm tra");
      assert.equal((await sentCalls(page, "translate")).length, 2);
      assert.deepEqual(errors, []);
    });

    it(`shows a sign-in the program refuses as a failed panel with its report box (${language})`, async () => {
      const stream = [{ type: "error", kind: "not_logged_in", message: "", provider: "codex" }];
      const onReady = [["popup:open", popupRequest({ text: "確認します" })]];
      const refusal = "account_login is not available yet";
      const program = {
        label: "popup",
        settings: { language, onboarded: true },
        stream,
        onReady,
        rejects: { account_login: refusal },
        answers: { clipboard_write: null, report_send: "R-42" },
      };
      const { page, context, errors } = await openPage({ clock: true, program });
      await page.getByRole("button", { name: t("Đăng nhập ChatGPT", "ChatGPT にログイン") }).click();
      const panel = page.getByRole("alert").filter({
        hasText: t("Chưa đăng nhập được. Thử lại, hoặc dịch bằng cách khác.", "ログインできませんでした。もう一度試すか、別の方法で翻訳してください。"),
      });
      await panel.waitFor();
      await panel.getByRole("button", { name: t("Chi tiết", "詳細") }).click();
      await panel.getByText(refusal).waitFor();
      await screenshot(page, `popup-sign-in-failed-${language}`);

      // "Đã sao chép" shows for 1.6 s of the page's time, which moves here only in steps the check makes
      // (the stand-in program answers on the page's timers) until the check has seen it.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      await panel.getByRole("button", { name: t("Sao chép thông tin lỗi", "エラー情報をコピー") }).click();
      const copied = panel.getByRole("button", { name: t("Đã sao chép", "コピーしました") });
      for (let moved = 0; moved < 1000 && (await copied.count()) === 0; moved += 10) await page.clock.runFor(10);
      assert.equal(await copied.count(), 1);
      await page.clock.resume();
      assert.deepEqual(await sentCalls(page, "clipboard_write"), [{ text: `Tolvenmarch 0.1.0, Linux\nlogin: login\n${refusal}` }]);
      await panel.getByRole("button", { name: t("Gửi báo cáo", "報告を送信") }).click();
      await panel.getByText("R-42").waitFor();
      assert.deepEqual(await sentCalls(page, "report_send"), [{ stage: "login", kind: "login", message: refusal }]);
      assert.equal(await panel.getByRole("button", { name: t("Gửi báo cáo", "報告を送信") }).count(), 0);
      await screenshot(page, `popup-report-sent-${language}`);

      // Signing in again is possible after a failure.
      await panel.getByRole("button", { name: t("Đăng nhập ChatGPT", "ChatGPT にログイン") }).click();
      await waitForCall(page, "account_login", 2);
      assert.deepEqual(errors, []);
    });
  }

  it("signs in to the cloud and translates again once signed in", async () => {
    const stream = [
      [{ type: "error", kind: "not_logged_in", message: "", provider: "cloud" }],
      [{ type: "done", sections: sections({ translation: "Tôi sẽ kiểm tra" }), timing, rateLimit: null }],
    ];
    const onReady = [["popup:open", popupRequest({ text: "確認します" })]];
    const program = { label: "popup", settings: { language: "ja", onboarded: true, aiProvider: "cloud" }, stream, onReady, hold: ["cloud_login"] };
    const { page, context } = await openPage({ program });
    const panel = page.getByRole("alert").filter({ hasText: "Tolvenmarch にログインしていません" });
    await panel.waitFor();
    await panel.getByRole("button", { name: "Tolvenmarch にログイン" }).click();
    await panel.filter({ hasText: "開いた Tolvenmarch のページでログインしてください。完了すると自動で翻訳し直します。" }).waitFor();
    await screenshot(page, "popup-cloud-sign-in-waiting-ja");
    await page.waitForFunction(() => window.__fakeProgram.held.cloud_login?.length === 1);
    await page.evaluate(() => window.__fakeProgram.held.cloud_login[0].resolve(null));
    await waitForAnswer(page, "Tôi sẽ kiểm tra");
    assert.equal((await sentCalls(page, "translate")).length, 2);
  });
});

describe("popup answered by an unknown AI", () => {
  it("keeps showing the current AI in the switcher", async () => {
    const stream = [{ type: "done", sections: sections({ translation: "Tôi sẽ kiểm tra" }), timing: { ...timing, provider: "mystery", model: "m1" }, rateLimit: null }];
    const onReady = [["popup:open", popupRequest({ text: "確認します" })]];
    const { page, context, errors } = await openPage({ program: { label: "popup", settings: { language: "vi", onboarded: true, popupTipShown: true }, stream, onReady } });
    await waitForAnswer(page, "Tôi sẽ kiểm tra");
    assert.ok(await page.getByRole("button", { name: "AI dịch: Claude Sonnet. Đổi AI (Ctrl+M)" }).isVisible());
    assert.deepEqual(errors, []);
  });
});

describe("popup answer box", () => {
  it("lets a finished rewrite be edited and applies the edit with Enter", async () => {
    const stream = [
      { type: "delta", sections: sections({ translation: "確認" }) },
      { type: "delta", sections: sections({ translation: "確認します" }) },
      { type: "done", sections: sections({ translation: "確認します" }), timing, rateLimit: null },
    ];
    const onReady = [["popup:open", popupRequest({ direction: "vi_ja", text: "Tôi sẽ kiểm tra", origin: "composer", inMessageBox: true })]];
    const { page, context, errors } = await openPage({
      program: { label: "popup", settings: { language: "vi", onboarded: true, popupTipShown: true }, stream, streamGapMs: 500, onReady },
    });
    // While it streams, each arrived piece is a span of its own.
    const pieces = await page.waitForFunction(() => {
      const spans = [...document.querySelectorAll("[data-answer] span")].map((span) => span.textContent);
      return spans.length >= 2 && spans;
    });
    assert.deepEqual(await pieces.jsonValue(), ["確認", "します"]);
    const box = page.getByRole("textbox", { name: "Bản tiếng Nhật, có thể sửa" });
    await box.waitFor();
    assert.equal(await box.getAttribute("lang"), "ja");
    await box.fill("確認いたします");
    await box.press("Enter");
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "popup_apply"));
    assert.deepEqual(await sentCalls(page, "popup_apply"), [{ text: "確認いたします", keep: false }]);
    assert.deepEqual(errors, []);
  });
});

describe("popup panels in both languages", () => {
  const failed = (kind, provider, message = "") => [{ type: "error", kind, message, provider }];
  const done = (change) => [{ type: "done", sections: sections(change), timing, rateLimit: null }];
  // [name, request change, stream, settings change, Vietnamese text, Japanese text]
  const cases = [
    ["long-text", { text: "確".repeat(4001) }, [], {}, "Văn bản dài 4.001 ký tự", "4,001 文字の長い文章です"],
    ["clipboard-busy", { error: "clipboard_busy" }, [], {}, "Không đọc được clipboard", "クリップボードを読み取れません"],
    ["no-selection", { error: "no_selection" }, [], {}, "Chưa chọn đoạn văn bản nào", "テキストが選択されていません"],
    [
      "review-suggest",
      { direction: "review_ja", text: "確認します" },
      done({ verdict: "suggest", suggestion: "確認いたします", issues: "- politeness || します || いたします || 謙譲語\n- grammar: a\n- natural: b\n- spelling: c\n- other" }),
      {},
      "Và 2 góp ý nhỏ khác, đã được sửa trong đề xuất.",
      "ほか 2 件の細かい指摘も修正案に反映済みです。",
    ],
    ["review-ok", { direction: "review_vi", text: "Tôi sẽ kiểm tra" }, done({ verdict: "ok", suggestion: "Tôi sẽ kiểm tra" }), {}, "Câu đã tự nhiên và đúng, có thể gửi luôn.", "自然で正しい文です。このまま送れます。"],
    ["daily-limit", {}, failed("daily_limit", "cloud"), { aiProvider: "cloud" }, "Đã dùng hết lượt dịch của hôm nay", "今日の翻訳回数を使い切りました"],
    ["too-long", {}, failed("too_long", "cloud", "2500 characters; too long"), { aiProvider: "cloud" }, "(đoạn này 2.500 ký tự)", "（この文章は 2,500 文字）"],
    ["cloud-busy", {}, failed("rate_limited", "cloud"), { aiProvider: "cloud" }, "Tolvenmarch đang quá tải", "Tolvenmarch が混み合っています"],
    ["missing-key", {}, failed("missing_key", "gemini"), {}, "Chưa có API key Gemini", "Gemini の APIキーがありません"],
    ["api-limit", {}, failed("rate_limited", "openrouter"), {}, "Hết hạn mức OpenRouter", "OpenRouter の利用枠を使い切りました"],
    ["blocked", {}, failed("blocked", "claude"), {}, "Claude từ chối yêu cầu từ Tolvenmarch", "Claude が Tolvenmarch からの要求を拒否しました"],
    ["not-installed", {}, failed("not_installed", "codex"), {}, "Máy chưa có Codex", "Codex がインストールされていません"],
    ["plan-limit", {}, failed("rate_limited", "claude"), {}, "Đã hết hạn mức gói Claude", "Claude プランの利用枠を使い切りました"],
    ["timeout", {}, failed("timeout", "claude", "no answer in 60 s"), {}, "Claude không trả lời kịp", "Claude から時間内に応答がありません"],
    [
      "fallback-and-usage",
      {},
      [
        {
          type: "done",
          sections: sections({ translation: "Tôi sẽ kiểm tra" }),
          timing: { ...timing, provider: "openai", model: "gpt-5.6-luna", fallbackFrom: "claude" },
          rateLimit: { status: "allowed_warning", utilization: 0.85, resetsAt: null, limitType: "seven_day" },
        },
      ],
      { popupTipShown: true },
      "Claude không dịch được, đã dịch bằng ChatGPT API (gpt-5.6-luna)",
      "Claude で翻訳できなかったため、ChatGPT API（gpt-5.6-luna）で翻訳しました",
    ],
  ];
  for (const language of ["vi", "ja"]) {
    it(`shows every panel with its texts (${language})`, async () => {
      for (const [name, change, stream, settingsChange, vi, ja] of cases) {
        const onReady = [["popup:open", popupRequest({ text: "確認します", ...change })]];
        const settings = { language, onboarded: true, ...settingsChange };
        const { page, context, errors } = await openPage({ program: { label: "popup", settings, stream, onReady } });
        await page.locator("[data-popup]").filter({ hasText: language === "vi" ? vi : ja }).waitFor();
        await screenshot(page, `popup-panel-${name}-${language}`);
        assert.deepEqual(errors, [], name);
        await context.close();
      }
    });
  }
});

describe("subtitles bar", () => {
  it("asks for its size and minimum at start, in the program's window", async () => {
    const { page, context, errors } = await openPage({ program: { label: "subtitles", settings: {} } });
    await page.locator("[data-subtitles-bar]").waitFor();
    await page.waitForFunction(() => window.__fakeProgram.sent.some((m) => m.cmd === "subtitles_fit"));
    assert.deepEqual((await sentCalls(page, "subtitles_size"))[0], { width: 760, height: 149 });
    assert.deepEqual((await sentCalls(page, "subtitles_fit"))[0], { width: 424, height: 149 });
    assert.deepEqual((await sentCalls(page, "subtitles_interactive"))[0], { on: false });
    assert.deepEqual(errors, []);
  });

  for (const [search, opacityRow] of [["", true], ["?os=linux", false]]) {
    it(`runs on the prototype's meeting stage${search ? " on linux" : ""}`, async () => {
      const { page, context, errors } = await openPage({ search });
      await page.getByRole("button", { name: "Phụ đề cuộc họp" }).click();
      const stage = page.locator("[data-meeting-stage]");
      await stage.waitFor();
      const box = await stage.boundingBox();
      assert.deepEqual([box.width, box.height], [980, 600]);
      const bar = await page.locator("[data-subtitles-bar]").boundingBox();
      assert.deepEqual([bar.width, bar.height], [760, 149]);
      assert.equal(Math.round(box.y + box.height - (bar.y + bar.height)), 84);
      assert.equal(Math.round(bar.x + bar.width / 2), Math.round(box.x + box.width / 2));
      await page.getByRole("button", { name: "Bắt đầu nghe" }).click();
      await page.locator("[data-translations] div").first().waitFor();
      // The live dot pulses: within one 2-second cycle it goes from 1 down to 0.35 and back.
      await page.locator("[data-dot][data-pulse]").waitFor();
      const opacity = await page.evaluate(async () => {
        const seen = [];
        for (let i = 0; i < 44; i++) {
          seen.push(Number(document.querySelector("[data-dot][data-pulse]").style.opacity));
          await new Promise((wait) => setTimeout(wait, 50));
        }
        return seen;
      });
      assert.ok(opacity.every((value) => value >= 0.35 && value <= 1), String(opacity));
      assert.ok(Math.min(...opacity) <= 0.4 && Math.max(...opacity) >= 0.95, String(opacity));
      await page.getByRole("button", { name: "Tuỳ chỉnh thanh phụ đề" }).click();
      await page.locator("[data-look-panel]").waitFor();
      assert.equal(await page.locator("[data-opacity]").count(), opacityRow ? 1 : 0);
      await screenshot(page, `subtitles-demo${search ? "-linux" : ""}`);
      assert.deepEqual(errors, []);
    });
  }
});
