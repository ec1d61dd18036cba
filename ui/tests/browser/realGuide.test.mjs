// The first-run guide against the real program on the simulated desktop, through its test bridge, with the
// fake vendor on loopback standing in for OpenAI (and for the tool downloads, which it refuses): a fresh
// profile shows the guide; an OpenAI key typed and tested reaches "ready"; the start button sets `onboarded`
// and the main view shows; the AI page shows the key as ready and a test translation. Every guide screen is
// kept as a screenshot in Vietnamese and Japanese. The program and the fake vendor must be built first
// (TOLVENMARCH_PROGRAM and TOLVENMARCH_FAKE_VENDOR name them): without them this check fails.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { browserChecks, distDir, screenshot, startProgram, waitForLine, waitUntil } from "./harness.mjs";

const buildDir = resolve(distDir, "../../build");
const vendorPath = process.env.TOLVENMARCH_FAKE_VENDOR ?? join(buildDir, "tests/tolvenmarch_test_fake_vendor");

let vendor;
let vendorOrigin;

const checks = browserChecks({
  setUp: async () => {
    for (const path of [vendorPath]) {
      if (!existsSync(path)) throw new Error(`${path} is not built: build it first (cmake --build --preset default)`);
    }
    vendor = spawn(vendorPath, [], { stdio: ["pipe", "pipe", "inherit"] });
    vendorOrigin = `http://${await waitForLine(vendor, /listening on (127\.0\.0\.1:\d+)/, "the fake vendor")}`;
  },
  tearDown: async () => {
    vendor?.stdin.end();
  },
});

// The program with a fresh profile, its vendor and tool downloads on the fake vendor.
function startGuideProgram() {
  return startProgram({
    TOLVENMARCH_TEST_API_OPENAI: vendorOrigin,
    // The fake vendor knows no cloud sign-in: the start is answered 404.
    TOLVENMARCH_TEST_API_CLOUD: vendorOrigin,
    TOLVENMARCH_TEST_API_RELEASES: vendorOrigin,
    TOLVENMARCH_TEST_API_DOWNLOADS: vendorOrigin,
    TOLVENMARCH_TEST_API_CLAUDE_INSTALLER: vendorOrigin,
    PATH: "/usr/bin:/bin",
  });
}

const words = {
  vi: {
    title: /^Dịch Nhật - Việt ngay trong ô chat/,
    google: "Tiếp tục với Google",
    apiCard: "Dùng API key của bạn",
    plansCard: "Dùng gói Claude hoặc ChatGPT đang trả",
    keyField: "API key ChatGPT",
    save: "Lưu và dịch thử",
    tested: "Dịch thử thành công, chữ đầu tiên sau",
    next: "Tiếp tục",
    back: "Quay lại",
    claude: "Tài khoản Claude",
    chatgpt: "Tài khoản ChatGPT",
    ready: "Đã sẵn sàng",
    start: "Bắt đầu dùng",
    settings: "Cài đặt",
    nav: "Điều hướng",
    hasKey: "Đã có API key",
    test: "Dịch thử",
    firstChar: "Chữ đầu tiên sau",
    cloudLogin: "Đăng nhập Tolvenmarch",
    cloudRefused: "Chưa đăng nhập được: Could not reach Tolvenmarch: HTTP status 404 for ",
  },
  ja: {
    title: /そのまま日越翻訳$/,
    google: "Google で続ける",
    apiCard: "ご自身の APIキーを使う",
    plansCard: "ご契約中の Claude か ChatGPT のプランを使う",
    keyField: "ChatGPT の APIキー",
    save: "保存してテスト翻訳",
    tested: "テスト翻訳に成功しました（最初の文字まで",
    next: "次へ",
    back: "戻る",
    claude: "Claude アカウント",
    chatgpt: "ChatGPT アカウント",
    ready: "準備ができました",
    start: "使い始める",
    settings: "設定",
    nav: "ナビゲーション",
    hasKey: "APIキー設定済み",
    test: "テスト翻訳",
    firstChar: "最初の文字まで",
    cloudLogin: "Tolvenmarch にログイン",
    cloudRefused: "ログインできませんでした: Could not reach Tolvenmarch: HTTP status 404 for ",
  },
};

describe("first-run guide against the real program", () => {
  for (const language of ["vi", "ja"]) {
    it(`goes from a fresh profile to the main view with a tested OpenAI key (${language})`, async () => {
      const w = words[language];
      const program = await startGuideProgram();
      const context = await checks.newContext({ viewport: { width: 1000, height: 760 } });
      try {
        const page = await context.newPage();
        const errors = [];
        page.on("pageerror", (error) => errors.push(String(error)));
        await page.addInitScript(
          `window.__TOLVENMARCH_TEST_BRIDGE__ = { url: "ws://127.0.0.1:${program.port}", token: "${program.token}", label: "main" };`,
        );
        await page.goto(checks.url);
        const guide = page.getByTestId("onboarding");
        await guide.waitFor();
        if (language === "ja") await page.getByRole("radio", { name: "日本語" }).click();
        await page.getByRole("heading", { name: w.title }).waitFor();
        await screenshot(page, `real-guide-choose-${language}`);

        // The cloud sign-in cannot start (the stand-in answers 404): the card shows the program's text.
        await page.getByRole("button", { name: w.google }).click();
        const refusal = page.getByRole("alert");
        await refusal.waitFor();
        assert.match(await refusal.innerText(), /Could not reach Tolvenmarch: HTTP status 404 for http:\/\/127\.0\.0\.1:\d+\/v1\/login\/start$/);
        await screenshot(page, `real-guide-cloud-error-${language}`);

        // The subscriptions: the tool downloads are refused by the stand-in, and the rows say so.
        await page.getByRole("button", { name: w.plansCard }).click();
        await page.getByRole("button", { name: w.claude }).waitFor();
        await screenshot(page, `real-guide-account-${language}`);
        await page.getByRole("button", { name: w.claude }).click();
        await page.locator("[data-testid=account-check] li[data-state=fail]").first().waitFor({ timeout: 30_000 });
        await screenshot(page, `real-guide-claude-${language}`);
        await page.getByRole("button", { name: w.back }).click();
        await page.getByRole("button", { name: w.chatgpt }).click();
        await page.locator("[data-testid=account-check] li[data-state=fail]").first().waitFor({ timeout: 30_000 });
        assert.match(await page.getByTestId("account-check").innerText(), /HTTP status 404/);
        await screenshot(page, `real-guide-codex-${language}`);
        await page.getByRole("button", { name: w.back }).click();
        await page.getByRole("button", { name: w.back }).click();

        await page.getByRole("button", { name: w.apiCard }).click();
        assert.equal(await guide.getAttribute("data-screen"), "apikey");
        const next = page.getByRole("button", { name: w.next, exact: true });
        assert.equal(await next.isDisabled(), true);
        await page.getByRole("tab", { name: "ChatGPT", exact: true }).click();
        await page.getByLabel(w.keyField).fill("  sk-guide-check  ");
        await page.getByRole("button", { name: w.save }).click();
        await page.getByTestId("key-test").filter({ hasText: w.tested }).waitFor({ timeout: 30_000 });
        assert.equal(await next.isDisabled(), false);
        await screenshot(page, `real-guide-apikey-${language}`);

        await next.click();
        await page.getByRole("heading", { name: w.ready }).waitFor();
        await screenshot(page, `real-guide-ready-${language}`);
        await page.getByRole("button", { name: w.start }).click();
        await page.locator("[data-testid=main-window]").waitFor();
        // The page shows the main view as soon as it has asked for the change; the program saves it after.
        const settingsFile = join(program.home, "config", "com.tolvenmarch.desktop", "settings.json");
        const readStored = () => (existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, "utf8")) : null);
        const stored = await waitUntil("settings.json to hold onboarded: true", readStored, (value) => value?.onboarded === true);
        assert.equal(stored.aiProvider, "openai");
        assert.equal(stored.language, language);

        // The AI page: the key is ready and a test translation answers.
        await page.getByRole("navigation", { name: w.nav }).getByRole("button", { name: w.settings }).click();
        const openai = page.locator("[data-provider=openai]");
        await openai.getByText(w.hasKey).waitFor();
        await openai.getByRole("button", { name: w.test, exact: true }).click();
        const result = page.getByTestId("ai-test-result").filter({ hasText: w.firstChar });
        await result.waitFor({ timeout: 30_000 });
        assert.equal(await result.getAttribute("title"), "Xin chào, rất vui được gặp anh.");
        await screenshot(page, `real-settings-ai-${language}`);

        // The cloud checklist: the sign-in cannot start (the stand-in answers 404), and the first row says so.
        const cloud = page.locator("[data-provider=cloud]");
        await cloud.getByRole("button", { expanded: false }).click();
        await cloud.getByRole("button", { name: w.cloudLogin }).click();
        await page.locator("[data-testid=cloud-check] li[data-state=fail]").filter({ hasText: w.cloudRefused }).waitFor();
        await screenshot(page, `real-settings-cloud-check-${language}`);
        assert.deepEqual(errors, []);
        assert.equal(program.stderr().includes("sk-guide-check"), false, "a key is never logged");
      } finally {
        await context.close();
        await program.stop();
      }
    });
  }
});
