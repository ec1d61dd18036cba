// The cloud account's pages against the real program on the simulated desktop, through its test bridge, with
// the fake cloud service on loopback (`tolvenmarch_test_fake_cloud`): from a fresh profile the guide's cloud
// card signs in, passes its test translation and shows the account on the last screen; the AI page shows
// the day's usage and signs out. Screenshots in Vietnamese and Japanese. The program and the fake cloud must
// be built first (TOLVENMARCH_PROGRAM and TOLVENMARCH_FAKE_CLOUD name them): without them this check fails.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { browserChecks, distDir, joinProgram, pollFor, screenshot, startProgram } from "./harness.mjs";
import { startCloud } from "../../../tests/cloud/scripts/fake_cloud_program.mjs";

const buildDir = resolve(distDir, "../../build");
const cloudPath = process.env.TOLVENMARCH_FAKE_CLOUD ?? join(buildDir, "tests/tolvenmarch_test_fake_cloud");

let cloud;
let cloudOrigin;

const checks = browserChecks({
  setUp: async () => {
    if (!existsSync(cloudPath)) throw new Error(`${cloudPath} is not built: build it first (cmake --build --preset default)`);
    cloud = startCloud(cloudPath);
    cloudOrigin = await cloud.origin;
  },
  tearDown: () => cloud?.child.stdin.end(),
});
const requests = () => cloud.requests;

const asked = (path) => requests().filter((request) => request.target.split("?")[0] === path);

const words = {
  vi: {
    google: "Tiếp tục với Google",
    waiting: "Cửa sổ đăng nhập Google đã mở.",
    ready: "Đã sẵn sàng",
    accountLine: (email) => `${email} · Gói Free`,
    textCard: "còn 100 / 100 lượt hôm nay",
    start: "Bắt đầu dùng",
    settings: "Cài đặt",
    nav: "Điều hướng",
    usage: "Hôm nay còn 100 lượt dịch, 15 phút phụ đề.",
    signOut: "Đăng xuất",
    signIn: "Đăng nhập Tolvenmarch",
  },
  ja: {
    google: "Google で続ける",
    waiting: "Google のログイン画面を開きました。",
    ready: "準備ができました",
    accountLine: (email) => `${email}・Free プラン`,
    textCard: "今日はあと 100 / 100 回",
    start: "使い始める",
    settings: "設定",
    nav: "ナビゲーション",
    usage: "今日はあと翻訳 100 回、字幕 15 分使えます。",
    signOut: "ログアウト",
    signIn: "Tolvenmarch にログイン",
  },
};

describe("cloud account pages against the real program", () => {
  for (const language of ["vi", "ja"]) {
    it(`signs in from the guide's cloud card, shows the usage, and signs out on the AI page (${language})`, async () => {
      const w = words[language];
      const email = `an.${language}@example.com`;
      const program = await startProgram({ TOLVENMARCH_TEST_API_CLOUD: cloudOrigin, PATH: "/usr/bin:/bin" });
      const context = await checks.newContext({ viewport: { width: 1000, height: 760 } });
      try {
        const page = await context.newPage();
        const errors = [];
        page.on("pageerror", (error) => errors.push(String(error)));
        await joinProgram(page, program, "main");
        await page.goto(checks.url);
        const guide = page.getByTestId("onboarding");
        await guide.waitFor();
        if (language === "ja") await page.getByRole("radio", { name: "日本語" }).click();
        const card = page.getByTestId("cloud-card");
        await card.getByTestId("plan-box").waitFor();
        await screenshot(page, `real-cloud-card-${language}`);

        // The card waits for the sign-in on the service's page; the test finishes it there.
        const polls = asked("/v1/login/poll").length;
        await card.getByRole("button", { name: w.google }).click();
        await card.getByText(w.waiting).waitFor();
        await pollFor(() => asked("/v1/login/poll").length, (count) => count > polls);
        assert.ok(asked("/v1/login/poll").length > polls, program.log());
        await screenshot(page, `real-cloud-card-signing-${language}`);
        await cloud.script(`finish tok-pages-${language} ${email}`);

        // The test translation passes through the cloud's AI, and the last screen names the account.
        await page.getByRole("heading", { name: w.ready }).waitFor({ timeout: 30_000 });
        await page.getByText(w.accountLine(email), { exact: true }).waitFor();
        await page.getByTestId("usage-card").filter({ hasText: w.textCard }).waitFor();
        const testedWith = (list) => list.some((request) => request.headers.authorization === `Bearer tok-pages-${language}`);
        assert.ok(testedWith(await pollFor(() => asked("/v1/messages"), testedWith)));
        await screenshot(page, `real-cloud-ready-${language}`);

        await page.getByRole("button", { name: w.start }).click();
        await page.locator("[data-testid=main-window]").waitFor();
        await page.getByRole("navigation", { name: w.nav }).getByRole("button", { name: w.settings }).click();
        const row = page.locator("[data-provider=cloud]");
        await row.waitFor();
        const closed = row.getByRole("button", { expanded: false });
        if ((await closed.count()) > 0) await closed.first().click();
        const account = row.getByTestId("cloud-account");
        await account.getByText(w.usage, { exact: true }).waitFor();
        assert.ok((await account.innerText()).includes(email));
        await screenshot(page, `real-cloud-account-${language}`);

        const logouts = asked("/v1/logout").length;
        await account.getByRole("button", { name: w.signOut }).click();
        await row.getByRole("button", { name: w.signIn }).waitFor();
        // The fake's line for a request comes through its own pipe; it may come after the page has changed.
        assert.equal(await pollFor(() => asked("/v1/logout").length, (count) => count === logouts + 1), logouts + 1);
        assert.equal(asked("/v1/logout").at(-1).headers.authorization, `Bearer tok-pages-${language}`);
        await screenshot(page, `real-cloud-signed-out-${language}`);
        assert.deepEqual(errors, []);
        assert.equal(program.stderr().includes(`tok-pages-${language}`), false, "the token is never logged");
      } finally {
        await context.close();
        await program.stop();
      }
    });
  }
});
