// The Glossary and Writing tabs in Chromium on the prototype, in Vietnamese and Japanese: each state of
// both tabs, with screenshots kept.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { browserChecks, fakeProgramScript, screenshot } from "./harness.mjs";

const checks = browserChecks();

const words = {
  vi: {
    mainScreen: "Cửa sổ chính",
    glossaryTab: "Glossary",
    writingTab: "Kỹ năng viết",
    kindFilter: "Lọc loại",
    scopeFilter: "Lọc phạm vi",
    person: "Người",
    search: "Tìm thuật ngữ, người",
    ja: "Tiếng Nhật",
    vi: "Tiếng Việt",
    add: "Thêm",
    added: "Đã thêm vào glossary cá nhân",
    edit: "Sửa",
    save: "Lưu",
    remove: "Xóa",
    share: "Đề xuất vào glossary chung (sao chép YAML)",
    noMatch: "Không có mục nào khớp",
    noPeople: "Chưa có người nào. Thêm người bạn hay chat cùng, với vai trò và cách xưng hô, để AI dịch đúng giọng.",
    choose: "Chọn file...",
    chosen: "Mô phỏng: đã chọn file glossary chung",
    sharedLine: "Glossary chung Dự án Sakura, 3 thuật ngữ.",
    drop: "Bỏ dùng",
    missing: "Không đọc được glossary chung: Không tìm thấy file",
    textLanguage: "Ngôn ngữ của câu",
    analyse: "Phân tích lỗi của tôi",
    refresh: "Làm mới",
    analysing: "Đang phân tích…",
    stale: "Có lỗi mới từ lần phân tích trước, bấm Làm mới để cập nhật.",
    failed: "Không phân tích được: AI không trả lời",
    emptyJa: "Chưa kiểm tra câu tiếng Nhật nào",
    cleanDetail: "27 / 42 câu",
    noAdvice: "Chưa có phân tích nào cho ngôn ngữ này.",
  },
  ja: {
    mainScreen: "メイン画面",
    glossaryTab: "用語集",
    writingTab: "文章力",
    kindFilter: "種類で絞り込み",
    scopeFilter: "範囲で絞り込み",
    person: "人物",
    search: "用語・人物を検索",
    ja: "日本語",
    vi: "ベトナム語",
    add: "追加",
    added: "個人用語集に追加しました",
    edit: "編集",
    save: "保存",
    remove: "削除",
    share: "共有用語集に提案（YAML をコピー）",
    noMatch: "一致する項目はありません",
    noPeople: "まだ人物がいません。よくやり取りする相手を、役割や呼び方と一緒に追加すると、AI が適切な口調で訳します。",
    choose: "ファイルを選択…",
    chosen: "シミュレーション: 共有用語集ファイルを選択しました",
    sharedLine: "共有用語集 さくらプロジェクト、3 語。",
    drop: "使用をやめる",
    missing: "共有用語集を読み取れません: ファイルが見つかりません",
    textLanguage: "文の言語",
    analyse: "自分の誤りを分析",
    refresh: "更新",
    analysing: "分析中…",
    stale: "前回の分析の後に新しい誤りがあります。「更新」で反映できます。",
    failed: "分析できませんでした: AIから応答がありません",
    emptyJa: "日本語の文はまだチェックしていません",
    cleanDetail: "42 文中 27 文",
    noAdvice: "この言語の分析はまだありません。",
  },
};

// With `clock`, the page's timers run on a clock the check moves (it flows as usual until paused).
async function openTab(language, tab, search = "", { clock = false } = {}) {
  const context = await checks.newContext({ viewport: { width: 1400, height: 896 }, locale: language === "ja" ? "ja-JP" : "vi-VN" });
  if (clock) await context.clock.install();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(checks.url + search);
  const w = words[language];
  await page.getByRole("button", { name: w.mainScreen }).click();
  await page.getByTestId("main-window").getByRole("button", { name: tab === "writing" ? w.writingTab : w.glossaryTab, exact: true }).click();
  await page.getByTestId(`${tab}-tab`).waitFor();
  return { page, context, errors };
}

function notice(page, text) {
  return page.getByRole("status").filter({ hasText: text }).waitFor();
}

for (const language of ["vi", "ja"]) {
  const w = words[language];

  describe(`Glossary tab (${language})`, () => {
    it("adds, edits and deletes personal entries, and shows the empty tables", async () => {
      const { page, context, errors } = await openTab(language, "glossary");
      const tab = page.getByTestId("glossary-tab");
      await page.getByTestId("team-file-bar").getByRole("button", { name: w.drop }).click();
      // Without a shared file: no scope filter, no scope column, no share button; the footer invites.
      assert.equal(await tab.getByRole("radiogroup", { name: w.scopeFilter }).count(), 0);
      assert.equal(await tab.getByRole("button", { name: w.share }).count(), 0);
      await tab.getByRole("button", { name: w.choose }).waitFor();
      assert.equal(await tab.locator("tbody tr[data-scope=project]").count(), 0);

      const add = tab.getByRole("button", { name: w.add, exact: true });
      await tab.getByRole("textbox", { name: w.ja, exact: true }).fill("  ");
      await tab.getByRole("textbox", { name: w.vi, exact: true }).fill("x");
      assert.ok(await add.isDisabled());
      await tab.getByRole("textbox", { name: w.ja, exact: true }).fill("<b>結合テスト</b>");
      await tab.getByRole("textbox", { name: w.vi, exact: true }).fill("kiểm thử tích hợp");
      await tab.getByRole("textbox", { name: w.vi, exact: true }).press("Enter");
      await notice(page, w.added);
      // Entries are drawn as text: the typed markup shows as written.
      // The new entry comes first; the row is found by place since editing turns its texts into fields.
      const row = tab.locator("tbody tr").first();
      await row.filter({ hasText: "<b>結合テスト</b>" }).waitFor();
      assert.equal(await row.locator("b").count(), 0);
      assert.equal(await tab.getByRole("textbox", { name: w.ja, exact: true }).inputValue(), "");

      await row.hover();
      await row.getByRole("button", { name: w.edit }).click();
      const jaField = row.getByRole("textbox", { name: w.ja });
      assert.ok(await jaField.evaluate((field) => field === document.activeElement));
      await row.getByRole("textbox", { name: w.vi }).fill("  ");
      assert.ok(await row.getByRole("button", { name: w.save }).isDisabled());
      await row.getByRole("textbox", { name: w.vi }).fill("kiểm thử liên kết");
      await screenshot(page, `glossary-editing-${language}`);
      await row.getByRole("textbox", { name: w.vi }).press("Escape");
      await tab.locator("tbody tr").filter({ hasText: "kiểm thử tích hợp" }).waitFor();
      await row.hover();
      await row.getByRole("button", { name: w.edit }).click();
      await row.getByRole("textbox", { name: w.vi }).fill("kiểm thử liên kết");
      await row.getByRole("textbox", { name: w.vi }).press("Enter");
      await tab.locator("tbody tr").filter({ hasText: "kiểm thử liên kết" }).waitFor();

      await tab.getByRole("searchbox", { name: w.search }).fill("zzzz");
      await tab.getByText(w.noMatch).waitFor();
      await screenshot(page, `glossary-no-match-${language}`);
      await tab.getByRole("searchbox", { name: w.search }).fill("");
      await tab.getByRole("radiogroup", { name: w.kindFilter }).getByRole("radio", { name: w.person }).click();
      for (let left = await tab.locator("tbody tr").count(); left > 0; left -= 1) {
        const first = tab.locator("tbody tr").first();
        await first.hover();
        await first.getByRole("button", { name: w.remove }).click();
        await page.waitForFunction((count) => document.querySelectorAll("[data-testid=glossary-tab] tbody tr").length === count, left - 1);
      }
      await tab.getByText(w.noPeople).waitFor();
      await screenshot(page, `glossary-empty-${language}`);
      assert.deepEqual(errors, []);
    });

    it("picks the shared file: the footer names the project and count, and its rows and scope filter show", async () => {
      const { page, context, errors } = await openTab(language, "glossary");
      const tab = page.getByTestId("glossary-tab");
      await page.getByTestId("team-file-bar").getByRole("button", { name: w.drop }).click();
      await tab.getByRole("button", { name: w.choose }).click();
      await notice(page, w.chosen);
      const bar = page.getByTestId("team-file-bar");
      await bar.filter({ hasText: w.sharedLine }).waitFor();
      assert.ok((await bar.innerText()).includes("glossary.yaml"));
      await tab.getByRole("radiogroup", { name: w.scopeFilter }).waitFor();
      assert.equal(await tab.locator("tbody tr[data-scope=project]").count(), 3);
      const personal = tab.locator("tbody tr[data-scope=personal]").first();
      await personal.hover();
      await personal.getByRole("button", { name: w.share }).waitFor();
      await screenshot(page, `glossary-shared-file-${language}`);
      await bar.getByRole("button", { name: w.drop }).click();
      await tab.getByRole("button", { name: w.choose }).waitFor();
      assert.equal(await tab.getByRole("radiogroup", { name: w.scopeFilter }).count(), 0);
      assert.deepEqual(errors, []);
    });

    it("shows a shared file that cannot be read in the footer, with no rows of it", async () => {
      const { page, context } = await openTab(language, "glossary", "?team=missing");
      const tab = page.getByTestId("glossary-tab");
      await page.getByTestId("team-file-bar").filter({ hasText: w.missing }).waitFor();
      await tab.getByRole("radiogroup", { name: w.scopeFilter }).waitFor();
      assert.equal(await tab.locator("tbody tr[data-scope=project]").count(), 0);
      await screenshot(page, `glossary-file-error-${language}`);
    });
  });

  describe(`Writing tab (${language})`, () => {
    it("shows the statistics and analyses another language, loading then done", async () => {
      const { page, context, errors } = await openTab(language, "writing", "", { clock: true });
      const tab = page.getByTestId("writing-tab");
      const jaText = tab.getByRole("radiogroup", { name: w.textLanguage }).getByRole("radio", { name: w.ja });
      const viText = tab.getByRole("radiogroup", { name: w.textLanguage }).getByRole("radio", { name: w.vi });
      if (language === "ja") await jaText.click();
      await tab.getByText(w.cleanDetail).waitFor();
      assert.equal(await jaText.getAttribute("aria-checked"), "true");
      await tab.getByRole("button", { name: w.refresh }).waitFor();
      await screenshot(page, `writing-advice-${language}`);
      await viText.click();
      const advice = page.getByTestId("advice");
      await advice.getByText(w.noAdvice).waitFor();
      // The analysis answers 600 ms after it was asked, in the page's time: paused, the page stays on
      // "analysing" until the check has seen it, however slow the machine.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      await advice.getByRole("button", { name: w.analyse }).click();
      await advice.getByText(w.analysing).waitFor();
      assert.ok(await advice.getByRole("button", { name: w.analyse }).isDisabled());
      await screenshot(page, `writing-loading-${language}`);
      await page.clock.resume();
      await advice.locator("ol li").first().waitFor();
      await advice.getByRole("button", { name: w.refresh }).waitFor();
      assert.deepEqual(errors, []);
    });

    it("offers a primary refresh for stale advice", async () => {
      const { page, context } = await openTab(language, "writing", "?writing=stale");
      const tab = page.getByTestId("writing-tab");
      await tab.getByRole("radiogroup", { name: w.textLanguage }).getByRole("radio", { name: w.ja }).click();
      const advice = page.getByTestId("advice");
      await advice.getByText(w.stale).waitFor();
      await advice.getByRole("button", { name: w.refresh }).waitFor();
      await screenshot(page, `writing-stale-${language}`);
    });

    it("shows a failed analysis beside the advice it keeps", async () => {
      const { page, context } = await openTab(language, "writing", "?writing=fail");
      const tab = page.getByTestId("writing-tab");
      await tab.getByRole("radiogroup", { name: w.textLanguage }).getByRole("radio", { name: w.ja }).click();
      const advice = page.getByTestId("advice");
      await advice.getByRole("button", { name: w.refresh }).click();
      await advice.getByRole("alert").filter({ hasText: w.failed }).waitFor();
      assert.ok((await advice.locator("ol li").count()) > 0);
      await screenshot(page, `writing-error-${language}`);
    });

    it("shows the empty state with the review hotkey before any review", async () => {
      const { page, context } = await openTab(language, "writing", "?writing=empty");
      const tab = page.getByTestId("writing-tab");
      await tab.getByRole("radiogroup", { name: w.textLanguage }).getByRole("radio", { name: w.ja }).click();
      await tab.getByText(w.emptyJa).waitFor();
      assert.ok((await tab.getByTestId("writing-empty").locator("kbd").count()) > 0);
      await screenshot(page, `writing-empty-${language}`);
    });
  });
}

describe("tabs against the stand-in program", () => {
  const stats = (jaReviews) => ({
    languages: [
      { lang: "ja", reviews: jaReviews, clean: 0, kinds: jaReviews ? [{ kind: "grammar", count: 1 }] : [], repeated: [], recent: [] },
      { lang: "vi", reviews: 3, clean: 3, kinds: [], repeated: [], recent: [] },
    ],
  });
  const program = (answers) => ({
    label: "main",
    settings: { language: "vi", onboarded: true, glossaryPath: "" },
    answers: {
      meeting_available: false,
      glossary_list: [{ id: 5, ja: "本番", vi: "production", note: "", kind: "term" }],
      glossary_team: { path: "", project: "", terms: [], error: null },
      glossary_update: null,
      writing_stats: stats(0),
      writing_advice_get: null,
      ...answers,
    },
  });
  const calls = (page, cmd) => page.evaluate((name) => window.__fakeProgram.sent.filter((m) => m.cmd === name).map((m) => m.args), cmd);
  const waitForCalls = (page, cmd, n) =>
    page.waitForFunction(([name, count]) => window.__fakeProgram.sent.filter((m) => m.cmd === name).length >= count, [cmd, n]);

  it("saves an edit trimmed with the row id as a number, and asks for the shared file once per visit", async () => {
    const context = await checks.newContext({ viewport: { width: 1280, height: 760 } });
    const page = await context.newPage();
    await page.addInitScript(fakeProgramScript(program({})));
    await page.goto(checks.url);
    const row = page.getByTestId("glossary-tab").locator("tbody tr").first();
    await row.filter({ hasText: "production" }).waitFor();
    await row.hover();
    await row.getByRole("button", { name: "Sửa" }).click();
    await row.getByRole("textbox", { name: "Tiếng Việt" }).fill("  môi trường thật  ");
    await row.getByRole("textbox", { name: "Tiếng Việt" }).press("Enter");
    await waitForCalls(page, "glossary_list", 2);
    assert.deepEqual(await calls(page, "glossary_update"), [{ id: 5, ja: "本番", vi: "môi trường thật", note: "" }]);
    assert.equal((await calls(page, "glossary_team")).length, 1);
  });

  it("sends days null for the whole period and reloads statistics and advice on history:changed", async () => {
    const context = await checks.newContext({ viewport: { width: 1280, height: 760 } });
    const page = await context.newPage();
    await page.addInitScript(fakeProgramScript(program({})));
    await page.goto(checks.url);
    await page.getByTestId("main-window").getByRole("button", { name: "Kỹ năng viết", exact: true }).click();
    const tab = page.getByTestId("writing-tab");
    // Only Vietnamese has reviews: a Vietnamese interface shows Vietnamese text.
    await page.locator("[data-testid=writing-tab][data-text-language=vi]").waitFor();
    await waitForCalls(page, "writing_advice_get", 1);
    assert.deepEqual((await calls(page, "writing_advice_get")).at(-1), { lang: "vi" });
    await tab.getByRole("radio", { name: "Tất cả" }).click();
    await waitForCalls(page, "writing_stats", 2);
    assert.deepEqual((await calls(page, "writing_stats")).map((args) => args.days), [90, null]);
    await page.evaluate(() => window.__fakeProgram.event("history:changed", null));
    await waitForCalls(page, "writing_stats", 3);
    await waitForCalls(page, "writing_advice_get", 3);
    assert.equal((await calls(page, "writing_stats")).at(-1).days, null);
  });
});
