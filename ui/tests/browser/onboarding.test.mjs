// The first-run guide in Chromium against the stand-in program: every screen in Vietnamese and Japanese,
// from choosing a way to the ready screen whose button finishes the guide. Screenshots are kept.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { browserChecks, fakeProgramScript, screenshot } from "./harness.mjs";

const checks = browserChecks();

const answers = {
  meeting_available: true,
  cloud_me: null,
  ai_keys_status: { anthropic: false, openai: false, gemini: false, openrouter: false },
  ai_key_set: null,
  ai_test: { ok: true, errorKind: null, error: null, firstTokenMs: 900, totalMs: 1300 },
  account_status: { installed: true, version: "2.1.0", loggedIn: true },
  app_packaged: false,
  telemetry_onboarding: null,
  ai_choices: [],
};

/**
 * Answers the held `ai_test` call now, then lets the page take the answer in: the answer's handlers and the
 * render they cause have run once two frames have been drawn after it.
 */
async function answerHeldTest(page) {
  await page.waitForFunction(() => window.__fakeProgram.held.ai_test?.length === 1);
  await page.evaluate(async (answer) => {
    window.__fakeProgram.held.ai_test[0].resolve(answer);
    for (let frame = 0; frame < 2; frame += 1) await new Promise((drawn) => requestAnimationFrame(() => setTimeout(drawn, 0)));
  }, answers.ai_test);
}

const words = {
  vi: {
    title: "Dịch Nhật - Việt ngay trong ô chat và cuộc họp",
    google: "Tiếp tục với Google",
    signInError: "Chưa đăng nhập được: Command cloud_login not found",
    apiCard: "Dùng API key của bạn",
    plansCard: "Dùng gói Claude hoặc ChatGPT đang trả",
    keyField: "API key ChatGPT",
    save: "Lưu và dịch thử",
    tested: "Dịch thử thành công, chữ đầu tiên sau 0,9 giây",
    next: "Tiếp tục",
    back: "Quay lại",
    claude: "Tài khoản Claude",
    chatgpt: "Tài khoản ChatGPT",
    ready: "Đã sẵn sàng",
    start: "Bắt đầu dùng",
    plan: "100 lượt dịch tin nhắn mỗi ngày, mỗi lượt tối đa 2.000 ký tự",
  },
  ja: {
    title: "チャットと会議で、そのまま日越翻訳",
    google: "Google で続ける",
    signInError: "ログインできませんでした: Command cloud_login not found",
    apiCard: "ご自身の APIキーを使う",
    plansCard: "ご契約中の Claude か ChatGPT のプランを使う",
    keyField: "ChatGPT の APIキー",
    save: "保存してテスト翻訳",
    tested: "テスト翻訳に成功しました（最初の文字まで 0.9 秒）",
    next: "次へ",
    back: "戻る",
    claude: "Claude アカウント",
    chatgpt: "ChatGPT アカウント",
    ready: "準備ができました",
    start: "使い始める",
    plan: "メッセージの翻訳 1 日 100 回、1 回 2,000 文字まで",
  },
};

async function sent(page, cmd) {
  return page.evaluate((name) => window.__fakeProgram.sent.filter((m) => m.cmd === name).map((m) => m.args), cmd);
}

describe("first-run guide", () => {
  for (const language of ["vi", "ja"]) {
    it(`walks every screen to the ready screen and finishes (${language})`, async () => {
      const w = words[language];
      const context = await checks.newContext({ viewport: { width: 1000, height: 760 } });
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(String(error)));
      await page.addInitScript(fakeProgramScript({ label: "main", settings: { language }, answers }));
      await page.goto(checks.url);

      const guide = page.getByTestId("onboarding");
      await page.getByRole("heading", { name: w.title }).waitFor();
      assert.equal(await guide.getAttribute("data-screen"), "choose");
      assert.equal((await page.getByTestId("plan-box").innerText()).includes(w.plan), true);
      await screenshot(page, `guide-choose-${language}`);

      // Cloud sign-in is refused by the program: the card says so instead of staying blank.
      await page.getByRole("button", { name: w.google }).click();
      await page.getByRole("alert").filter({ hasText: w.signInError }).waitFor();
      await screenshot(page, `guide-cloud-error-${language}`);

      await page.getByRole("button", { name: w.apiCard }).click();
      assert.equal(await guide.getAttribute("data-screen"), "apikey");
      const next = page.getByRole("button", { name: w.next, exact: true });
      assert.equal(await next.isDisabled(), true);
      await page.getByRole("tab", { name: "ChatGPT", exact: true }).click();
      await page.getByLabel(w.keyField).fill("  sk-test-123  ");
      await page.getByRole("button", { name: w.save }).click();
      await page.getByTestId("key-test").filter({ hasText: w.tested }).waitFor();
      assert.equal(await next.isDisabled(), false);
      assert.deepEqual(await sent(page, "ai_key_set"), [{ provider: "openai", key: "sk-test-123" }]);
      assert.deepEqual((await sent(page, "ai_test")).at(-1), { provider: "openai", model: "gpt-5.6-luna" });
      await screenshot(page, `guide-apikey-${language}`);

      // Another tab clears continue until its own test works.
      await page.getByRole("tab", { name: "Gemini" }).click();
      assert.equal(await next.isDisabled(), true);

      await page.getByRole("button", { name: w.back }).click();
      await page.getByRole("button", { name: w.plansCard }).click();
      assert.equal(await guide.getAttribute("data-screen"), "account");
      await page.getByRole("button", { name: w.claude }).waitFor();
      await screenshot(page, `guide-account-${language}`);

      await page.getByRole("button", { name: w.claude }).click();
      await page.locator("[data-testid=account-check] li[data-state=ok]").nth(2).waitFor();
      await screenshot(page, `guide-claude-${language}`);
      await page.getByRole("button", { name: w.back }).click();
      assert.equal(await guide.getAttribute("data-screen"), "account");
      await page.getByRole("button", { name: w.chatgpt }).click();
      await page.locator("[data-testid=account-check] li[data-state=ok]").nth(2).waitFor();
      await screenshot(page, `guide-codex-${language}`);

      await next.click();
      await page.getByRole("heading", { name: w.ready }).waitFor();
      await screenshot(page, `guide-ready-${language}`);
      await page.getByRole("button", { name: w.start }).click();
      await page.locator("[data-testid=main-window]").waitFor();
      const steps = (await sent(page, "telemetry_onboarding")).map((args) => args.step);
      assert.deepEqual(steps.filter((step) => step !== "connect"), ["ready", "done"]);
      const saves = await sent(page, "settings_set");
      assert.ok(JSON.stringify(saves).includes('"onboarded":true'));
      assert.deepEqual(errors, []);
    });
  }
});

describe("main window and AI settings", () => {
  it("shows a stored key as ready, tests it, and searches the settings", async () => {
    const context = await checks.newContext({ viewport: { width: 1100, height: 800 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.addInitScript(
      fakeProgramScript({
        label: "main",
        settings: { language: "vi", onboarded: true, aiProvider: "openai" },
        answers: { ...answers, ai_keys_status: { openai: true, codex: false, cloud: false } },
      }),
    );
    await page.goto(checks.url);
    const nav = page.getByRole("navigation", { name: "Điều hướng" });
    await nav.getByRole("button", { name: "Cài đặt" }).click();
    await page.getByRole("heading", { name: "AI dịch" }).waitFor();
    const openai = page.locator("[data-provider=openai]");
    await openai.getByText("Đã có API key").waitFor();
    assert.ok(await page.locator("[data-provider=gemini]").getByText("Chưa có API key").isVisible());
    assert.equal(await page.locator("[data-provider=gemini]").getByRole("button", { name: "Dùng Gemini" }).isDisabled(), true);
    // The current provider's row starts open.
    await openai.getByRole("button", { name: "Dịch thử" }).click();
    // The settings page writes the seconds with a decimal point in both languages.
    await page.getByTestId("ai-test-result").filter({ hasText: "Chữ đầu tiên sau 0.9 s" }).waitFor();
    assert.deepEqual((await sent(page, "ai_test")).at(-1), { provider: "openai", model: "gpt-5.6-luna" });
    await screenshot(page, "settings-ai-vi");

    await page.getByRole("searchbox", { name: "Tìm trong cài đặt" }).fill("chu de");
    await page.getByRole("heading", { name: 'Kết quả cho "chu de"' }).waitFor();
    assert.deepEqual(await page.locator("[data-result]").evaluateAll((nodes) => nodes.map((node) => node.getAttribute("data-result"))), ["general"]);
    assert.deepEqual(await page.locator("[data-row]").evaluateAll((nodes) => nodes.map((node) => node.getAttribute("data-row"))), ["Chủ đề"]);
    await page.getByRole("searchbox", { name: "Tìm trong cài đặt" }).fill("zzz");
    await page.getByText("Không có mục cài đặt nào khớp.").waitFor();
    await screenshot(page, "settings-search-vi");
    assert.deepEqual(errors, []);
  });
});

describe("first-run guide with a signed-in cloud account", () => {
  it("tests the cloud account, shows its usage, and leaves meetings alone without meeting support", async () => {
    const account = {
      email: "lan@example.com",
      plan: "free",
      paidUntil: null,
      day: "2026-12-14",
      text: { used: 3, limit: 100, remaining: 97 },
      listen: { usedSeconds: 0, limitSeconds: 900, remainingSeconds: 900, month: { usedSeconds: 0, limitSeconds: 21600, remainingSeconds: 21600 } },
    };
    const context = await checks.newContext({ viewport: { width: 1000, height: 760 } });
    const page = await context.newPage();
    await page.addInitScript(
      fakeProgramScript({
        label: "main",
        settings: { language: "ja" },
        answers: { ...answers, meeting_available: false, cloud_me: account, cloud_plan: { free: { dailyTranslations: 50, googleOnly: false } } },
      }),
    );
    await page.goto(checks.url);
    await page.getByRole("heading", { name: "チャット欄で、そのまま日越翻訳" }).waitFor();
    const card = page.getByTestId("cloud-card");
    await card.getByText("このPCでログイン済みです。").waitFor();
    assert.ok((await page.getByTestId("plan-box").innerText()).includes("1 日 50 回"));
    assert.equal(await page.getByTestId("plan-box").getByText("会議の翻訳字幕").count(), 0);
    await card.getByRole("button", { name: "lan@example.com で続ける" }).click();
    await page.getByRole("heading", { name: "準備ができました" }).waitFor();
    assert.ok(await page.getByText("lan@example.com・Free プラン").isVisible());
    assert.ok(await page.getByText("今日はあと 97 / 100 回").isVisible());
    assert.equal(await page.getByText("会議字幕").count(), 0);
    assert.deepEqual((await sent(page, "ai_test")).at(-1), { provider: "cloud", model: null });
    const saves = JSON.stringify(await sent(page, "settings_set"));
    assert.ok(saves.includes('"aiProvider":"cloud"'));
    assert.ok(!saves.includes('"meetingSubtitles":true'));
    await screenshot(page, "guide-ready-cloud-ja");
  });
});

describe("first-run guide key tabs", () => {
  it("keeps continue off when a test answers after its tab was left", async () => {
    const context = await checks.newContext({ viewport: { width: 1000, height: 760 } });
    const page = await context.newPage();
    await page.addInitScript(fakeProgramScript({ label: "main", settings: { language: "vi" }, answers, hold: ["ai_test"] }));
    await page.goto(checks.url);
    await page.getByRole("button", { name: words.vi.apiCard }).click();
    await page.getByLabel("API key Claude").fill("sk-ant-test");
    await page.getByRole("button", { name: words.vi.save }).click();
    await page.getByTestId("key-test").filter({ hasText: "Đang dịch thử…" }).waitFor();
    await page.getByRole("tab", { name: "Gemini" }).click();
    await page.getByRole("tab", { name: "Gemini", selected: true }).waitFor();
    await answerHeldTest(page);
    assert.equal((await sent(page, "ai_test")).length, 1);
    assert.equal(await page.getByRole("button", { name: words.vi.next, exact: true }).isDisabled(), true);
  });
});

describe("first-run guide cloud card left while testing", () => {
  it("stays on the screen the user went to when the cloud test answers late", async () => {
    const account = {
      email: "lan@example.com",
      plan: "free",
      paidUntil: null,
      day: "2026-12-14",
      text: { used: 0, limit: 100, remaining: 100 },
      listen: { usedSeconds: 0, limitSeconds: 900, remainingSeconds: 900, month: { usedSeconds: 0, limitSeconds: 0, remainingSeconds: 0 } },
    };
    const context = await checks.newContext({ viewport: { width: 1000, height: 760 } });
    const page = await context.newPage();
    await page.addInitScript(fakeProgramScript({ label: "main", settings: { language: "vi" }, answers: { ...answers, cloud_me: account }, hold: ["ai_test"] }));
    await page.goto(checks.url);
    await page.getByRole("button", { name: "Tiếp tục với lan@example.com" }).click();
    await page.getByText("Đã đăng nhập, đang dịch thử một câu…").waitFor();
    await page.getByRole("button", { name: words.vi.apiCard }).click();
    await page.locator('[data-testid=onboarding][data-screen=apikey]').waitFor();
    await answerHeldTest(page);
    assert.equal(await page.getByTestId("onboarding").getAttribute("data-screen"), "apikey");
    assert.ok(!JSON.stringify(await sent(page, "settings_set")).includes('"aiProvider":"cloud"'));
  });
});
