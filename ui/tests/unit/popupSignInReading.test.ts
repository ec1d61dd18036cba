import { describe, expect, it } from "vitest";
import { READING_CYCLE, nextInCycle } from "../../src/popup/keys";
import {
  readingAnswer,
  readingButtonTexts,
  readingModeDescription,
  readingModeName,
  readingModeOf,
  readingOnlyDisplayOf,
  textToRead,
  type ReadingTextContext,
} from "../../src/popup/reading";
import { rejectionText, signInReducer, SIGNED_OUT, type SignInState, type SignInStep } from "../../src/popup/signIn";
import { answerBoxLabel, appBadge, errorPanelText } from "../../src/popup/texts";
import { editKey, streamPieces } from "../../src/popup/run";

describe("readings", () => {
  it("keeps the program's answer, a part without ruby (or an empty one) as plain text", () => {
    expect(
      readingAnswer({
        parts: [
          { text: "東京", ruby: "とうきょう" },
          { text: "に", ruby: null },
          { text: "行", ruby: "" },
        ],
        kana: "とうきょう に いく",
      }),
    ).toEqual({
      parts: [
        { text: "東京", ruby: "とうきょう" },
        { text: "に", ruby: null },
        { text: "行", ruby: null },
      ],
      kana: "とうきょう に いく",
    });
  });

  it.each([null, "text", { parts: [] }, { kana: "" }, { parts: [{ ruby: "あ" }], kana: "" }, { parts: "x", kana: "" }])(
    "refuses %j",
    (answer) => {
      expect(readingAnswer(answer)).toBeNull();
    },
  );

  it.each([
    ["furigana", "ja", "furigana"],
    ["kana", "ja", "kana"],
    ["off", "ja", "off"],
    ["garbage", "ja", "off"],
    ["furigana", "vi", "off"],
    ["kana", "en", "off"],
  ] as const)("the setting %s into %s reads %s", (setting, target, mode) => {
    expect(readingModeOf(setting, target)).toBe(mode);
  });

  it("shows a reading-only popup in kana only when the setting says kana", () => {
    expect(readingOnlyDisplayOf("kana")).toBe("kana");
    expect(readingOnlyDisplayOf("off")).toBe("furigana");
    expect(readingOnlyDisplayOf("furigana")).toBe("furigana");
  });

  const context: ReadingTextContext = { readingOnly: false, source: "確認します", mode: "furigana", done: true, review: false, value: "確認いたします" };
  it.each<[string, Partial<ReadingTextContext>, string | null]>([
    ["the answer once done", {}, "確認いたします"],
    ["nothing before done", { done: false }, null],
    ["nothing with the mode off", { mode: "off" }, null],
    ["nothing for a review", { review: true }, null],
    ["nothing for an empty answer", { value: "" }, null],
    ["the source when reading only, whatever the mode", { readingOnly: true, mode: "off", done: false }, "確認します"],
  ])("reads %s", (_name, change, text) => {
    expect(textToRead({ ...context, ...change })).toBe(text);
  });

  it("cycles off, furigana, kana and wraps (Ctrl+H)", () => {
    expect(nextInCycle(READING_CYCLE, "off")).toBe("furigana");
    expect(nextInCycle(READING_CYCLE, "furigana")).toBe("kana");
    expect(nextInCycle(READING_CYCLE, "kana")).toBe("off");
  });

  it("names the modes in both languages", () => {
    expect(READING_CYCLE.map((mode) => readingModeName(mode, "vi"))).toEqual(["Tắt", "Furigana", "Hiragana"]);
    expect(READING_CYCLE.map((mode) => readingModeName(mode, "ja"))).toEqual(["オフ", "ふりがな", "ひらがな"]);
    expect(readingModeDescription("kana", "vi")).toBe("Cả câu bằng hiragana");
    expect(readingModeDescription("furigana", "ja")).toBe("漢字の上に読み");
    expect(readingButtonTexts("off", "vi")).toEqual({ text: "Cách đọc", label: "Cách đọc: Tắt (Ctrl+H)" });
    expect(readingButtonTexts("kana", "ja")).toEqual({ text: "ひらがな", label: "読み方: ひらがな (Ctrl+H)" });
  });
});

describe("signing in from an error panel", () => {
  const run = (...steps: SignInStep[]): SignInState => steps.reduce(signInReducer, SIGNED_OUT);

  it("waits while the call runs, then asks for a code and numbers the tool's lines", () => {
    expect(run({ type: "start" }).phase).toBe("waiting");
    expect(run({ type: "start" }, { type: "event", event: { kind: "code" } })).toEqual({ phase: "code", error: "", said: null });
    expect(
      run(
        { type: "start" },
        { type: "event", event: { kind: "code" } },
        { type: "event", event: { kind: "said", message: "Paste code here" } },
        { type: "event", event: { kind: "said", message: "Invalid code" } },
      ).said,
    ).toEqual({ n: 2, message: "Invalid code" });
  });

  it("is idle again after success, and after a cancel", () => {
    expect(run({ type: "start" }, { type: "ok" })).toEqual(SIGNED_OUT);
    expect(run({ type: "start" }, { type: "fail", message: "cancelled" })).toEqual(SIGNED_OUT);
  });

  it("keeps a failure's text, a command that is not built yet too", () => {
    expect(run({ type: "start" }, { type: "fail", message: "account_login is not available yet" })).toEqual({
      phase: "failed",
      error: "account_login is not available yet",
      said: null,
    });
  });

  it("ignores messages of a call that has ended, and starts afresh", () => {
    const failed = run({ type: "start" }, { type: "fail", message: "boom" });
    expect(signInReducer(failed, { type: "event", event: { kind: "code" } })).toBe(failed);
    expect(signInReducer(failed, { type: "start" })).toEqual({ phase: "waiting", error: "", said: null });
  });

  it("reads a rejection's text", () => {
    expect(rejectionText("cloud_login is not available yet")).toBe("cloud_login is not available yet");
    expect(rejectionText(new Error("gone"))).toBe("gone");
  });

  const now = new Date(2026, 0, 1, 22, 0);
  const body = (provider: string, phase: SignInState["phase"], language = "vi") =>
    errorPanelText({ kind: "not_logged_in", message: "", provider }, provider === "codex" ? "ChatGPT" : "Claude", language, now, false, phase);

  it.each([
    ["cloud", "idle", "vi", "Đăng nhập lại tài khoản Tolvenmarch của bạn; trang đăng nhập sẽ mở ra."],
    ["cloud", "waiting", "vi", "Mời bạn đăng nhập trên trang Tolvenmarch vừa mở. Xong là Tolvenmarch tự dịch lại."],
    ["cloud", "failed", "ja", "ログインできませんでした。もう一度試すか、別の方法で翻訳してください。"],
    ["codex", "idle", "ja", "ご自身の ChatGPT アカウントにもう一度ログインしてください。ログインページが開きます。"],
    ["codex", "waiting", "vi", "Mời bạn đăng nhập ChatGPT trên trang vừa mở. Xong là Tolvenmarch tự dịch lại."],
    ["claude", "code", "ja", "開いたページで Claude にログインしてください。完了すると自動で翻訳し直します。"],
    ["claude", "failed", "vi", "Chưa đăng nhập được. Thử lại, hoặc dịch bằng cách khác."],
  ] as const)("a %s panel while %s reads (%s) %j", (provider, phase, language, text) => {
    expect(body(provider, phase, language).body).toBe(text);
  });

  it("labels the sign-in button by the account, and only on the sign-in panels", () => {
    expect(body("cloud", "idle", "vi").signIn).toBe("Đăng nhập Tolvenmarch");
    expect(body("cloud", "idle", "ja").signIn).toBe("Tolvenmarch にログイン");
    expect(body("codex", "idle", "vi").signIn).toBe("Đăng nhập ChatGPT");
    expect(body("claude", "idle", "ja").signIn).toBe("Claude にログイン");
    expect(errorPanelText({ kind: "not_logged_in", message: "", provider: "openai" }, "ChatGPT API", "vi", now).signIn).toBeUndefined();
    expect(errorPanelText({ kind: "network", message: "", provider: "claude" }, "Claude", "vi", now).signIn).toBeUndefined();
  });

  it("tells a Store build to install the tool by the guide", () => {
    const text = (packaged: boolean) =>
      errorPanelText({ kind: "not_installed", message: "", provider: "claude" }, "Claude", "vi", now, packaged).body;
    expect(text(true)).toBe("Mở Cài đặt > Kết nối AI để cài Claude Code theo hướng dẫn, hoặc dịch đoạn này bằng cách khác:");
    expect(text(false)).toBe("Mở Cài đặt > Kết nối AI để Tolvenmarch tự cài Claude Code, hoặc dịch đoạn này bằng cách khác:");
  });
});

describe("streamed text and edits", () => {
  it("adds each newly arrived piece and draws a text that does not continue afresh", () => {
    let pieces = streamPieces([], "Tôi");
    expect(pieces).toEqual(["Tôi"]);
    pieces = streamPieces(pieces, "Tôi sẽ");
    pieces = streamPieces(pieces, "Tôi sẽ kiểm tra");
    expect(pieces).toEqual(["Tôi", " sẽ", " kiểm tra"]);
    expect(streamPieces(pieces, "Tôi sẽ kiểm tra")).toEqual(pieces);
    expect(streamPieces(pieces, "Tôi sẽ")).toEqual(["Tôi sẽ"]);
    expect(streamPieces(pieces, "Chúng tôi")).toEqual(["Chúng tôi"]);
    expect(streamPieces(pieces, "")).toEqual([]);
  });

  it("keys an edit by the run, the direction, the level and the text", () => {
    expect(editKey(0, "vi_ja", "polite", "Tôi đi")).toBe("0|vi_ja|polite|Tôi đi");
    expect(editKey(1, "vi_ja", "polite", "Tôi đi")).not.toBe(editKey(0, "vi_ja", "polite", "Tôi đi"));
  });
});

describe("the editable answer's label", () => {
  it.each([
    ["ja", "vi", "Bản tiếng Nhật, có thể sửa"],
    ["en", "vi", "Bản tiếng Anh, có thể sửa"],
    ["vi", "ja", "ベトナム語訳（編集できます）"],
  ] as const)("into %s for a %s user", (target, language, label) => {
    expect(answerBoxLabel(target, language)).toBe(label);
  });
});

describe("the application badge", () => {
  it.each([
    ["slack", "vi", { letter: "S", color: "#4a154b", label: "Slack" }],
    ["teams", "ja", { letter: "T", color: "#5059c9", label: "Teams" }],
    ["other", "vi", { letter: "·", color: null, label: "Ứng dụng khác" }],
    ["", "ja", { letter: "·", color: null, label: "その他のアプリ" }],
  ] as const)("%j (%s)", (app, language, badge) => {
    expect(appBadge(app, language)).toEqual(badge);
  });
});
