// The Glossary and Writing tabs against the real program on the simulated desktop, through its test bridge,
// in Vietnamese and Japanese: a person added from the page; the shared glossary file chosen in the desktop's
// file dialog (`sim:file_choice`), and a path that does not exist; reviews made by the user's hotkey in
// another application (`sim:open_window`, `sim:press_hotkey`) with a loopback stand-in for the Anthropic API
// answering the mistakes, which the open Writing tab counts; the AI's advice on those mistakes, kept in
// history.db; and a later review that makes the advice stale. The program must be built first (see
// realProgram.test.mjs).
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { browserChecks, bridgeReady, connectAs, joinProgram, pollFor, recordBridgeFrames, screenshot, startProgram } from "./harness.mjs";

/** The Anthropic stand-in's answers: a review finds one politeness mistake; the advice names two habits. */
const REVIEW_ANSWER =
  "<verdict>suggest</verdict><suggestion>ご確認ください</suggestion><suggestion_vi></suggestion_vi>" +
  "<issues>politeness || 確認して || ご確認 || lịch sự hơn</issues>";
const ADVICE_ANSWER =
  "<advice>1. Kính ngữ khi nhờ || Thêm ご trước động từ khi nhờ người khác. || ご確認ください\n" +
  "2. Câu ngắn gọn || Bỏ những chữ thừa ở cuối câu. || 承知しました</advice>";

/** A stand-in for the Anthropic messages API that answers by the task the request carries. */
async function fakeAnthropic() {
  const state = { tasks: [] };
  const http = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const asked = JSON.stringify(JSON.parse(body || "null")?.messages ?? []);
      const task = asked.match(/<task type=\\"(\w+)\\"/)?.[1] ?? "none";
      state.tasks.push(task);
      const answer = task === "writing_advice" ? ADVICE_ANSWER : task.startsWith("review_") ? REVIEW_ANSWER : "<translation>x</translation>";
      response.writeHead(200, { "content-type": "text/event-stream" });
      const delta = { type: "content_block_delta", delta: { type: "text_delta", text: answer } };
      response.end(`data: ${JSON.stringify(delta)}\n\n`);
    });
  });
  await new Promise((done) => http.listen(0, "127.0.0.1", done));
  return { state, url: `http://127.0.0.1:${http.address().port}`, close: () => new Promise((done) => http.close(done)) };
}

let vendor;
let files;

const checks = browserChecks({
  setUp: async () => {
    vendor = await fakeAnthropic();
    files = mkdtempSync(join(tmpdir(), "tolvenmarch-team-"));
  },
  tearDown: async () => {
    await vendor?.close();
    if (files) rmSync(files, { recursive: true, force: true });
  },
});

const words = {
  vi: {
    writingTab: "Kỹ năng viết",
    glossaryTab: "Glossary",
    addForm: "Thêm vào glossary",
    kind: "Loại",
    person: "Người",
    jaName: "Tên tiếng Nhật",
    viName: "Tên tiếng Việt",
    note: "Mô tả cho AI",
    add: "Thêm",
    choose: "Chọn file...",
    change: "Đổi file...",
    sharedLine: "Glossary chung Dự án Sakura, 2 thuật ngữ.",
    missing: "Không đọc được glossary chung: Không tìm thấy file",
    textLanguage: "Ngôn ngữ của câu",
    ja: "Tiếng Nhật",
    emptyJa: "Chưa kiểm tra câu tiếng Nhật nào",
    reviewed: "Câu đã kiểm tra",
    analyse: "Phân tích lỗi của tôi",
    refresh: "Làm mới",
    stale: "Có lỗi mới từ lần phân tích trước, bấm Làm mới để cập nhật.",
  },
  ja: {
    writingTab: "文章力",
    glossaryTab: "用語集",
    addForm: "用語集に追加",
    kind: "種類",
    person: "人物",
    jaName: "日本語の名前",
    viName: "ベトナム語の名前",
    note: "AIへの説明",
    add: "追加",
    choose: "ファイルを選択…",
    change: "ファイルを変更…",
    sharedLine: "共有用語集 Dự án Sakura、2 語。",
    missing: "共有用語集を読み取れません: ファイルが見つかりません",
    textLanguage: "文の言語",
    ja: "日本語",
    emptyJa: "日本語の文はまだチェックしていません",
    reviewed: "チェックした文",
    analyse: "自分の誤りを分析",
    refresh: "更新",
    stale: "前回の分析の後に新しい誤りがあります。「更新」で反映できます。",
  },
};

function findFile(folder, name) {
  for (const entry of readdirSync(folder)) {
    const path = join(folder, entry);
    if (entry === name) return path;
    if (statSync(path).isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    }
  }
  return null;
}

/** The program on the simulated desktop, onboarded in `language`, with a key for the Anthropic stand-in. */
async function startOnboarded(language) {
  const program = await startProgram({ TOLVENMARCH_TEST_API_ANTHROPIC: vendor.url });
  const control = await connectAs(program, "main");
  const call = async (cmd, args = {}) => {
    const answer = await control.call(cmd, args);
    assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}\n${program.log()}`);
    return answer.value;
  };
  const loaded = await call("settings_get");
  await call("settings_set", { value: { ...loaded, onboarded: true, language, aiProvider: "anthropic", aiFallback: false, popupTipShown: true } });
  await call("ai_key_set", { provider: "anthropic", key: "sk-test" });
  return { program, control, call };
}

/** A browser page joined to the program as `label`, with the page errors it raises. */
async function openWindow(program, label, language) {
  const context = await checks.newContext({ viewport: { width: 1280, height: 800 }, locale: language === "ja" ? "ja-JP" : "vi-VN" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await recordBridgeFrames(page);
  await joinProgram(page, program, label);
  await page.goto(checks.url);
  await bridgeReady(page);
  return { page, context, errors };
}

for (const language of ["vi", "ja"]) {
  const w = words[language];

  describe(`Glossary tab on the real program (${language})`, () => {
    it("adds a person, and reads the shared file chosen in the file dialog or names its absence", async () => {
      const { program, control, call } = await startOnboarded(language);
      const { page, context, errors } = await openWindow(program, "main", language);
      try {
        const tab = page.getByTestId("glossary-tab");
        await tab.waitFor();
        const form = tab.getByRole("form", { name: w.addForm });
        await form.getByRole("radiogroup", { name: w.kind }).getByRole("radio", { name: w.person }).click();
        await form.getByRole("textbox", { name: w.jaName }).fill("田中");
        await form.getByRole("textbox", { name: w.viName }).fill("anh Tanaka");
        await form.getByRole("textbox", { name: w.note }).fill("PM khách, gọi 田中様");
        await form.getByRole("button", { name: w.add, exact: true }).click();
        const row = tab.locator("tbody tr").filter({ hasText: "anh Tanaka" });
        await row.filter({ hasText: "PM khách, gọi 田中様" }).waitFor();
        assert.equal(await row.getByRole("img", { name: w.person }).count(), 1);
        const stored = await call("glossary_list");
        assert.deepEqual(
          stored.map(({ ja, vi, note, kind }) => ({ ja, vi, note, kind })),
          [{ ja: "田中", vi: "anh Tanaka", note: "PM khách, gọi 田中様", kind: "person" }],
        );

        const yaml = join(files, `glossary-${language}.yaml`);
        writeFileSync(yaml, "project: Dự án Sakura\nterms:\n  - ja: 本番\n    vi: production\n  - {ja: 佐藤, vi: chị Sato, kind: person}\n");
        await call("sim:file_choice", { path: yaml });
        await tab.getByRole("button", { name: w.choose }).click();
        const bar = page.getByTestId("team-file-bar");
        const footer = () => bar.innerText();
        assert.ok((await pollFor(footer, (text) => text.includes(w.sharedLine))).includes(w.sharedLine), await footer());
        assert.ok((await footer()).includes(yaml));
        assert.equal(await tab.locator("tbody tr[data-scope=project]").count(), 2);
        await tab.waitFor();
        const dialogs = await call("sim:file_dialogs");
        assert.equal(dialogs.length, 1, JSON.stringify(dialogs));
        assert.deepEqual(dialogs[0].filter, { name: "YAML", extensions: ["yaml", "yml"] });
        await screenshot(page, `real-glossary-shared-file-${language}`);

        await call("sim:file_choice", { path: join(files, "nowhere", "glossary.yaml") });
        await bar.getByRole("button", { name: w.change }).click();
        assert.ok((await pollFor(footer, (text) => text.includes(w.missing))).includes(w.missing), await footer());
        assert.equal(await tab.locator("tbody tr[data-scope=project]").count(), 0);
        await screenshot(page, `real-glossary-file-error-${language}`);
        assert.deepEqual(errors, []);
      } finally {
        control.close();
        await context.close();
        await program.stop();
      }
    });
  });

  describe(`Writing tab on the real program (${language})`, () => {
    it("counts hotkey reviews as they are filed, analyses them, and calls the advice stale after another review", async () => {
      const { program, control, call } = await startOnboarded(language);
      const main = await openWindow(program, "main", language);
      const popup = await openWindow(program, "popup", language);
      try {
        const { page } = main;
        await page.getByTestId("main-window").getByRole("button", { name: w.writingTab, exact: true }).click();
        const tab = page.getByTestId("writing-tab");
        await tab.getByRole("radiogroup", { name: w.textLanguage }).getByRole("radio", { name: w.ja }).click();
        await tab.getByText(w.emptyJa).waitFor();

        let windowId = 20;
        const review = async (text) => {
          const reviewsBefore = vendor.state.tasks.filter((task) => task === "review_ja").length;
          await call("sim:open_window", { id: windowId++, title: "general | Acme - Slack", exe: "/usr/bin/slack", content: text, selection: text, editable: true });
          assert.equal(await call("sim:press_hotkey", { text: "Ctrl+Alt+C" }), true);
          const reviews = await pollFor(
            () => vendor.state.tasks.filter((task) => task === "review_ja").length,
            (count) => count === reviewsBefore + 1,
          );
          assert.equal(reviews, reviewsBefore + 1, program.log());
        };
        const reviewedTile = () => tab.getByText(w.reviewed, { exact: true }).locator("..");

        // The tab stays open while the review is filed: it reloads its statistics by itself.
        await review("確認してください");
        await reviewedTile().filter({ hasText: /^\D*1\D*$/ }).waitFor();
        await tab.getByText("確認して", { exact: true }).first().waitFor();
        await screenshot(page, `real-writing-reviewed-${language}`);

        const advice = page.getByTestId("advice");
        await advice.getByRole("button", { name: w.analyse }).click();
        await advice.locator("ol li").nth(1).waitFor();
        const items = await advice.locator("ol li").allInnerTexts();
        assert.equal(items.length, 2);
        assert.ok(items[0].startsWith("Kính ngữ khi nhờ"), items[0]);
        assert.ok(items[1].includes("承知しました"), items[1]);
        assert.equal(vendor.state.tasks.filter((task) => task === "writing_advice").length >= 1, true);
        const database = findFile(program.home, "history.db");
        assert.ok(database, "history.db exists");
        const stored = execFileSync("sqlite3", ["-readonly", database, "SELECT lang, items FROM writing_advice"], { encoding: "utf8" });
        assert.match(stored, /^ja\|.*Kính ngữ khi nhờ.*Câu ngắn gọn/s);
        assert.equal(await advice.getByRole("button", { name: w.refresh }).getAttribute("data-variant"), "secondary");
        await screenshot(page, `real-writing-advice-${language}`);

        await review("資料を見てください");
        await reviewedTile().filter({ hasText: /^\D*2\D*$/ }).waitFor();
        await advice.getByText(w.stale).waitFor();
        const refresh = advice.getByRole("button", { name: w.refresh });
        assert.equal(await refresh.getAttribute("data-variant"), "primary");
        assert.equal(await refresh.isDisabled(), false);
        await screenshot(page, `real-writing-stale-${language}`);
        assert.deepEqual(main.errors, []);
        assert.deepEqual(popup.errors, []);
      } finally {
        control.close();
        await main.context.close();
        await popup.context.close();
        await program.stop();
      }
    });
  });
}
