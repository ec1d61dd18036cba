import { describe, expect, it } from "vitest";
import { nextInCycle, popupKeyAction, primaryAction, KEIGO_CYCLE, type KeyContext, type PopupKeyPress } from "../../src/popup/keys";
import { replyCtrlEnter, replyDirection, replyEnter, replyStatus, wouldTranslate, type ReplyRun, type ReplyState } from "../../src/popup/reply";
import { issueKind, issueKindLabel, moreIssuesText, parseIssueLines, reviewResult, verdictOf } from "../../src/popup/review";
import { initialRun, keptSections, runKey, runReducer, type RunState } from "../../src/popup/run";
import {
  dailyLimitBody,
  alternativeChoices,
  errorPanelText,
  fallbackText,
  tipText,
  minutesToMidnight,
  timeLeftText,
  tooLongBody,
  tooLongCountText,
  usageBannerText,
} from "../../src/popup/texts";
import type { Sections, StreamEvent } from "../../src/shell/wire";

function sections(given: Partial<Sections>): Sections {
  return keptSections(given);
}

describe("review issue lines", () => {
  it.each([
    ["- grammar || 行きます || 参ります || 謙譲語にする", { kind: "grammar", wrong: "行きます", fix: "参ります", text: "謙譲語にする" }],
    ["2) Kính ngữ: dùng anh thay vì bạn", { kind: "politeness", wrong: "", fix: "", text: "dùng anh thay vì bạn" }],
    ["Ghi chú: xem lại", { kind: "other", wrong: "", fix: "", text: "Ghi chú: xem lại" }],
    ["spelling || abc || abc || same", { kind: "spelling", wrong: "", fix: "", text: "same" }],
    ["• 敬語：丁寧語にする", { kind: "politeness", wrong: "", fix: "", text: "丁寧語にする" }],
    ["word_choice || a || b || x || y", { kind: "word_choice", wrong: "a", fix: "b", text: "x || y" }],
    ["natural || ok", { kind: "natural", wrong: "ok", fix: "", text: "" }],
    // A colon too far into the line does not name a kind.
    ["this is a long preface text: grammar", { kind: "other", wrong: "", fix: "", text: "this is a long preface text: grammar" }],
  ])("%s", (line, issue) => {
    expect(parseIssueLines(line)).toEqual([issue]);
  });

  it("drops empty lines and bullets of every accepted form", () => {
    const issues = parseIssueLines("\n* a\n  \n3. b\n-c\n10) d\n");
    expect(issues.map((issue) => issue.text)).toEqual(["a", "b", "c", "d"]);
  });

  it.each([
    ["Grammar", "grammar"],
    [" ngữ pháp ", "grammar"],
    ["xưng hô", "politeness"],
    ["自然さ", "natural"],
    ["表記", "spelling"],
    ["DÙNG TỪ", "word_choice"],
    ["語彙", "word_choice"],
    ["style", "other"],
  ])("the word %j is the kind %s", (word, kind) => {
    expect(issueKind(word)).toBe(kind);
  });

  it("labels politeness by the text's language", () => {
    expect(issueKindLabel("politeness", "ja", "vi")).toBe("Kính ngữ");
    expect(issueKindLabel("politeness", "vi", "vi")).toBe("Xưng hô");
    expect(issueKindLabel("politeness", "vi", "ja")).toBe("呼び方");
    expect(issueKindLabel("word_choice", "ja", "ja")).toBe("語彙");
  });
});

describe("review result", () => {
  it.each([
    ["OK\n", "ok"],
    ["suggest", "suggest"],
    [" Error ", "error"],
    ["maybe", "suggest"],
    ["", "suggest"],
  ])("the verdict %j reads %s", (section, verdict) => {
    expect(verdictOf(section)).toBe(verdict);
  });

  it("diffs Japanese by characters and Vietnamese by words, against the source when there is no suggestion", () => {
    const ja = reviewResult("確認します", sections({ verdict: "suggest", suggestion: "確認いたします", issues: "- politeness: 謙譲語" }), "ja");
    expect(ja.diff).toEqual([
      { text: "確認", type: "same" },
      { text: "いた", type: "ins" },
      { text: "します", type: "same" },
    ]);
    expect(ja.issues).toEqual([{ kind: "politeness", wrong: "", fix: "", text: "謙譲語" }]);
    const vi = reviewResult("ok sent now", sections({ verdict: "ok", suggestion: "ok done now", suggestionVi: "nghĩa" }), "vi");
    expect(vi.diff.map((piece) => piece.type)).toEqual(["same", "del", "ins", "same"]);
    expect(vi.suggestionVi).toBe("nghĩa");
    const none = reviewResult("xin chào", sections({ verdict: "ok" }), "vi");
    expect(none.suggestion).toBe("xin chào");
    expect(none.diff).toEqual([{ text: "xin chào", type: "same" }]);
  });

  it("counts the issues beyond the three listed", () => {
    expect(moreIssuesText(5, "vi")).toBe("Và 2 góp ý nhỏ khác, đã được sửa trong đề xuất.");
    expect(moreIssuesText(4, "ja")).toBe("ほか 1 件の細かい指摘も修正案に反映済みです。");
    expect(moreIssuesText(3, "vi")).toBeNull();
  });
});

describe("run state", () => {
  const timing = { firstTokenMs: 10, totalMs: 50, thought: false, warm: true, model: "haiku", promptVersion: 1, provider: "claude", fallbackFrom: "codex" };

  function play(events: StreamEvent[]): RunState {
    return events.reduce(runReducer, initialRun());
  }

  it("follows a run from thinking to done and saved", () => {
    const state = play([
      { type: "started", warm: true },
      { type: "thinking" },
      { type: "delta", sections: sections({ translation: "Xin" }) },
      { type: "done", sections: { ...sections({ translation: "Xin chào" }), advice: "x" }, timing, rateLimit: null },
      { type: "saved", messageId: 4, threadId: 9 },
    ]);
    expect(state).toEqual({
      phase: "done",
      sections: sections({ translation: "Xin chào" }),
      error: null,
      answeredBy: { provider: "claude", model: "haiku", fallbackFrom: "codex" },
      rateLimit: null,
      saved: { messageId: 4, threadId: 9 },
    });
    expect(play([{ type: "thinking" }]).phase).toBe("thinking");
    expect(play([{ type: "delta", sections: sections({}) }]).phase).toBe("streaming");
  });

  it("shows errors other than a cancel, with claude for a missing provider", () => {
    const streaming = play([{ type: "delta", sections: sections({ translation: "a" }) }]);
    expect(runReducer(streaming, { type: "error", kind: "cancelled", message: "" })).toBe(streaming);
    expect(runReducer(streaming, { type: "error", kind: "cli", message: "boom", provider: null })).toMatchObject({
      phase: "error",
      error: { kind: "cli", message: "boom", provider: "claude" },
    });
    expect(play([{ type: "error", kind: "bad_key", message: "no", provider: "openai" }]).error?.provider).toBe("openai");
  });

  it("starts a new run when the key changes, and keigo counts only when writing to the partner", () => {
    const base = { counter: 0, direction: "vi_ja" as const, keigo: "formal" as const, userLanguage: "vi", chosenAi: null, provider: "claude", text: "xin chào" };
    const key = runKey(base);
    expect(runKey({ ...base })).toBe(key);
    for (const change of [{ counter: 1 }, { keigo: "casual" as const }, { chosenAi: { provider: "openai", model: "o9" } }, { provider: "codex" }, { text: "khác" }]) {
      expect(runKey({ ...base, ...change })).not.toBe(key);
    }
    const reading = { ...base, direction: "ja_vi" as const };
    expect(runKey({ ...reading, keigo: "casual" })).toBe(runKey(reading));
    // A text holding the separator cannot be mistaken for other parts.
    expect(runKey({ ...base, provider: "a", text: "b|c" })).not.toBe(runKey({ ...base, provider: "a|b", text: "c" }));
  });
});

describe("reply flow", () => {
  it.each([
    ["vi", "Dạ em hiểu rồi", "vi_ja"],
    ["vi", "承知しました", "review_ja"],
    ["ja", "承知しました", "ja_vi"],
    ["ja", "Dạ em hiểu rồi", "review_vi"],
  ])("a %s user's reply %j goes %s", (user, text, direction) => {
    expect(replyDirection(text, user)).toBe(direction);
  });

  it("tells whether a reply would be translated", () => {
    expect(wouldTranslate("  Dạ vâng  ", "vi")).toBe(true);
    expect(wouldTranslate("了解です", "vi")).toBe(false);
  });

  const done = (given: Partial<Sections>): RunState => ({ ...initialRun(), phase: "done", sections: sections(given) });

  it("checks a Vietnamese reply, then uses its translation on the second Enter", () => {
    let reply: ReplyState = { run: null, state: null, text: "Dạ em gửi ngay", keepOwn: false };
    const first = replyEnter(reply, "vi");
    expect(first).toEqual({ type: "run", run: { seq: 1, text: "Dạ em gửi ngay", purpose: "check", direction: "vi_ja" } });
    const run = (first as { run: ReplyRun }).run;
    reply = { ...reply, run, state: initialRun() };
    expect(replyStatus(reply).busy).toBe(true);
    expect(replyEnter(reply, "vi")).toEqual({ type: "none" });
    reply = { ...reply, state: done({ translation: "すぐ送ります" }) };
    expect(replyStatus(reply)).toEqual({ busy: false, edited: false, checkDone: true, useSuggestion: false });
    expect(replyEnter(reply, "vi")).toEqual({ type: "use", text: "すぐ送ります" });
    // Edited after the check: Enter checks again.
    expect(replyEnter({ ...reply, text: "Dạ em gửi chiều nay" }, "vi")).toMatchObject({ type: "run", run: { seq: 2, purpose: "check" } });
  });

  it("checks a Japanese reply and uses the suggestion unless the user keeps the own sentence", () => {
    const run: ReplyRun = { seq: 1, text: "確認します", purpose: "check", direction: "review_ja" };
    const reply: ReplyState = { run, state: done({ verdict: "suggest", suggestion: "確認いたします" }), text: "確認します", keepOwn: false };
    expect(replyStatus(reply).useSuggestion).toBe(true);
    expect(replyEnter(reply, "vi")).toEqual({ type: "use", text: "確認いたします" });
    expect(replyEnter({ ...reply, keepOwn: true }, "vi")).toEqual({ type: "use", text: "確認します" });
    const ok = { ...reply, state: done({ verdict: "ok", suggestion: "確認いたします" }) };
    expect(replyEnter(ok, "vi")).toEqual({ type: "use", text: "確認します" });
  });

  it("uses a partner-language reply at once on Ctrl+Enter, and translates one of the user's language to use it", () => {
    const empty: ReplyState = { run: null, state: null, text: "", keepOwn: false };
    expect(replyCtrlEnter({ ...empty, text: " 了解です " }, "vi")).toEqual({ type: "use", text: "了解です" });
    expect(replyCtrlEnter({ ...empty, text: "Dạ vâng" }, "vi")).toEqual({
      type: "run",
      run: { seq: 1, text: "Dạ vâng", purpose: "use", direction: "vi_ja" },
    });
    expect(replyCtrlEnter({ ...empty, text: "   " }, "vi")).toEqual({ type: "none" });
    expect(replyEnter(empty, "vi")).toEqual({ type: "none" });
  });
});

describe("primary action and keys", () => {
  const base = { readingOnly: false, done: true, role: "write" as const, origin: "composer" as const, applyAvailable: true };

  it.each([
    [{ readingOnly: true, done: false }, "leaveReadingOnly"],
    [{ done: false }, "none"],
    [{ role: "read" as const }, "copyTranslation"],
    [{}, "apply"],
    [{ applyAvailable: false }, "copyForChat"],
    [{ origin: "chat" as const }, "copyForChat"],
    [{ role: "review" as const }, "apply"],
  ])("%j gives %s", (change, action) => {
    expect(primaryAction({ ...base, ...change })).toBe(action);
  });

  it("cycles keigo and wraps", () => {
    expect(nextInCycle(KEIGO_CYCLE, "casual")).toBe("polite");
    expect(nextInCycle(KEIGO_CYCLE, "formal")).toBe("casual");
  });

  const context: KeyContext = { readingOnly: false, translation: true, error: false, targetLanguage: "ja", keigoShown: true, role: "read", done: true };
  const press = (key: string, change: Partial<PopupKeyPress> = {}): PopupKeyPress => ({
    key,
    ctrlKey: false,
    shiftKey: false,
    isComposing: false,
    place: "popup",
    textSelected: false,
    ...change,
  });

  it.each<[string, PopupKeyPress, Partial<KeyContext>, string | null]>([
    ["Escape", press("Escape"), {}, "escape"],
    ["a key in a menu", press("Enter", { place: "menu" }), {}, null],
    ["Ctrl+M", press("m", { ctrlKey: true }), {}, "toggleAiMenu"],
    ["Ctrl+M in the reply box", press("M", { ctrlKey: true, place: "replyBox" }), {}, "toggleAiMenu"],
    ["Enter in the reply box", press("Enter", { place: "replyBox" }), {}, "replyCheck"],
    ["Ctrl+Enter in the reply box", press("Enter", { place: "replyBox", ctrlKey: true }), {}, "replyUse"],
    ["Shift+Enter in the reply box", press("Enter", { place: "replyBox", shiftKey: true }), {}, null],
    ["Enter while composing", press("Enter", { place: "replyBox", isComposing: true }), {}, null],
    ["Tab in the reply box", press("Tab", { place: "replyBox" }), { keigoShown: false }, "cycleKeigo"],
    ["Ctrl+P", press("p", { ctrlKey: true }), {}, "togglePin"],
    ["Ctrl+H reading only", press("h", { ctrlKey: true }), { readingOnly: true }, "toggleReadingOnlyDisplay"],
    ["Ctrl+H into Japanese", press("h", { ctrlKey: true }), {}, "cycleReadingMode"],
    ["Ctrl+H into Vietnamese", press("h", { ctrlKey: true }), { targetLanguage: "vi" }, null],
    ["Ctrl+L", press("l", { ctrlKey: true }), {}, "cycleTarget"],
    ["Ctrl+L with an error", press("l", { ctrlKey: true }), { error: true }, null],
    ["Ctrl+L on a review", press("l", { ctrlKey: true }), { translation: false }, null],
    ["Ctrl+C", press("c", { ctrlKey: true }), {}, "copyAnswer"],
    ["Ctrl+C with text selected", press("c", { ctrlKey: true, textSelected: true }), {}, null],
    ["Ctrl+C in the answer box", press("c", { ctrlKey: true, place: "answerBox" }), {}, null],
    ["Ctrl+C before done", press("c", { ctrlKey: true }), { done: false }, null],
    ["Tab with keigo shown", press("Tab"), {}, "cycleKeigo"],
    ["Tab without keigo", press("Tab"), { keigoShown: false }, null],
    ["Enter", press("Enter"), {}, "primary"],
    ["Enter in the answer box", press("Enter", { place: "answerBox" }), {}, "primary"],
    ["Enter in another input", press("Enter", { place: "otherInput" }), {}, null],
    ["Ctrl+Enter when reading", press("Enter", { ctrlKey: true }), {}, "openReply"],
    ["Ctrl+Enter when writing", press("Enter", { ctrlKey: true }), { role: "write" }, null],
    ["Enter held", press("Enter", { repeat: true }), {}, "held"],
    ["Enter held in the answer box", press("Enter", { place: "answerBox", repeat: true }), {}, "held"],
    ["Enter held in the reply box", press("Enter", { place: "replyBox", repeat: true }), {}, "held"],
    ["Ctrl+P held", press("p", { ctrlKey: true, repeat: true }), {}, "held"],
    ["Tab held with keigo shown", press("Tab", { repeat: true }), {}, "held"],
    ["Shift+Enter held in the reply box", press("Enter", { place: "replyBox", shiftKey: true, repeat: true }), {}, null],
    ["a letter held", press("a", { repeat: true }), {}, null],
    ["Enter held in a menu", press("Enter", { place: "menu", repeat: true }), {}, null],
  ])("%s", (_name, keyPress, change, action) => {
    expect(popupKeyAction(keyPress, { ...context, ...change })).toBe(action);
  });
});

describe("panel values", () => {
  it.each([
    [new Date(2026, 0, 1, 23, 59, 30), 1, "1 phút", "1 分"],
    [new Date(2026, 0, 1, 20, 54, 59), 186, "3 giờ 6 phút", "3 時間 6 分"],
    [new Date(2026, 0, 1, 0, 0, 0), 1440, "24 giờ 0 phút", "24 時間 0 分"],
  ])("at %s the day renews in %i minutes", (now, minutes, vi, ja) => {
    expect(minutesToMidnight(now)).toBe(minutes);
    expect(timeLeftText(now, "vi")).toBe(vi);
    expect(timeLeftText(now, "ja")).toBe(ja);
  });

  it("writes the daily limit body with the time left", () => {
    expect(dailyLimitBody(new Date(2026, 0, 1, 23, 30), "vi")).toContain("(còn 30 phút)");
    expect(dailyLimitBody(new Date(2026, 0, 1, 23, 30), "ja")).toContain("（あと 30 分）");
  });

  it("groups the character count of a text too long for the cloud", () => {
    expect(tooLongCountText("2500 characters; Tolvenmarch translates up to 2000 at once", "vi")).toBe(" (đoạn này 2.500 ký tự)");
    expect(tooLongCountText("2500 characters", "ja")).toBe("（この文章は 2,500 文字）");
    expect(tooLongCountText("too long", "vi")).toBe("");
    expect(tooLongBody("2500 characters", "vi")).toBe(
      "Tolvenmarch dịch tối đa 2.000 ký tự mỗi lần (đoạn này 2.500 ký tự). Bôi đen một phần ngắn hơn, hoặc dùng API key của bạn (không giới hạn):",
    );
    expect(tooLongBody("", "ja")).toBe(
      "Tolvenmarch は 1 回 2,000 文字まで翻訳します。短く選び直すか、ご自身の APIキー（制限なし）をお使いください:",
    );
  });

  it("shows the usage banner from 80 % of an allowed limit, or for any other status", () => {
    const limit = { status: "allowed", utilization: 0.79, resetsAt: null, limitType: "five_hour" };
    expect(usageBannerText(limit, "vi")).toBeNull();
    expect(usageBannerText(null, "vi")).toBeNull();
    expect(usageBannerText({ ...limit, utilization: 0.8 }, "vi")).toBe("Đã dùng 80% hạn mức 5 giờ của gói Claude");
    expect(usageBannerText({ ...limit, utilization: 0.9, limitType: "seven_day" }, "ja")).toBe("Claude プランの週間の利用枠を 90% 使用しました");
    expect(usageBannerText({ ...limit, status: "allowed_warning", utilization: null, limitType: null }, "vi")).toBe(
      "Gói Claude sắp hết hạn mức",
    );
    const withReset = usageBannerText({ ...limit, utilization: 0.95, resetsAt: 1_800_000_000 }, "vi");
    expect(withReset).toMatch(/^Đã dùng 95% hạn mức 5 giờ của gói Claude, làm mới .+/);
  });
});

describe("error panels", () => {
  const now = new Date(2026, 0, 1, 22, 0);
  const panel = (kind: string, provider: string, language = "vi", message = "") =>
    errorPanelText({ kind, message, provider }, provider === "openai" ? "ChatGPT API" : provider === "codex" ? "ChatGPT" : "Claude", language, now);

  it.each([
    ["daily_limit", "cloud", "amber", "Đã dùng hết lượt dịch của hôm nay"],
    ["not_logged_in", "cloud", "red", "Chưa đăng nhập Tolvenmarch"],
    ["rate_limited", "cloud", "amber", "Tolvenmarch đang quá tải"],
    ["missing_key", "openai", "red", "Chưa có API key ChatGPT API"],
    ["bad_key", "openai", "red", "API key ChatGPT API không đúng"],
    ["network", "openai", "red", "Không kết nối được tới ChatGPT API"],
    ["rate_limited", "openai", "amber", "Hết hạn mức ChatGPT API"],
    ["blocked", "codex", "red", "ChatGPT từ chối yêu cầu từ Tolvenmarch"],
    ["not_logged_in", "claude", "red", "Claude chưa đăng nhập hoặc đăng nhập đã hết hạn"],
    ["not_installed", "codex", "red", "Máy chưa có Codex"],
    ["rate_limited", "claude", "amber", "Đã hết hạn mức gói Claude"],
    ["timeout", "claude", "red", "Claude không trả lời kịp"],
    ["cli", "claude", "red", "Không dịch được"],
    ["blocked", "openai", "red", "Không dịch được"],
  ])("%s from %s is a %s panel titled %j", (kind, provider, tone, title) => {
    const text = panel(kind, provider);
    expect(text.tone).toBe(tone);
    expect(text.title).toBe(title);
  });

  it("fills the bodies' values", () => {
    expect(panel("daily_limit", "cloud").body).toContain("(còn 2 giờ 0 phút)");
    expect(panel("too_long", "cloud", "vi", "2500 characters").body).toContain("(đoạn này 2.500 ký tự)");
    expect(panel("blocked", "codex", "ja").body).toBe(
      "ChatGPT アカウントは問題ありませんが、OpenAI は現在、他のアプリが Codex で翻訳することを許可していません。別の方法で翻訳してください:",
    );
    expect(panel("cli", "claude").body).toBeNull();
    expect(panel("missing_key", "openai").settings).toBe(true);
  });
});

describe("notices under the answer", () => {
  it.each([
    ["read", "chat", "vi", "Nhấn {Enter} để sao chép bản dịch, {Ctrl+↵} để gõ câu trả lời."],
    ["write", "composer", "vi", "Nhấn {Enter} để thay bản tiếng Nhật vào ô chat. {Tab} đổi mức kính ngữ."],
    ["write", "chat", "ja", "{Enter} で翻訳をコピーします。{Tab} で丁寧さを切り替えます。"],
  ])("the tip for role %s from %s in %s", (role, origin, language, text) => {
    expect(tipText(role, origin, language)).toBe(text);
  });

  it("names both providers of a fallback answer", () => {
    expect(fallbackText("Claude", "ChatGPT API", "gpt-5.6-luna", "ja")).toBe(
      "Claude で翻訳できなかったため、ChatGPT API（gpt-5.6-luna）で翻訳しました",
    );
  });
});

describe("alternatives to a failed AI", () => {
  it("offers the first available choice of up to three other providers", () => {
    const choice = (provider: string, model: string, available = true) => ({ provider, model, available });
    const choices = [
      choice("claude", "sonnet"),
      choice("claude", "haiku"),
      choice("codex", "gpt", false),
      choice("cloud", "tolvenmarch"),
      choice("openai", "o9", false),
      choice("openai", "o10"),
      choice("gemini", "flash"),
    ];
    expect(alternativeChoices(choices, "cloud").map((c) => c.model)).toEqual(["sonnet", "o10", "flash"]);
    expect(alternativeChoices(choices, "claude").map((c) => c.model)).toEqual(["tolvenmarch", "o10", "flash"]);
    expect(alternativeChoices([], "claude")).toEqual([]);
  });

  it("belongs to the panels that send the user elsewhere", () => {
    const now = new Date(2026, 0, 1, 12);
    expect(errorPanelText({ kind: "daily_limit", message: "", provider: "cloud" }, "Tolvenmarch", "vi", now).alternatives).toBe("key");
    expect(errorPanelText({ kind: "blocked", message: "", provider: "claude" }, "Claude", "vi", now).alternatives).toBe("settings");
    expect(errorPanelText({ kind: "bad_key", message: "", provider: "openai" }, "ChatGPT API", "vi", now).alternatives).toBeUndefined();
  });
});
