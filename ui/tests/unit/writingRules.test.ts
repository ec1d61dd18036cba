import { describe, expect, it } from "vitest";
import {
  NO_ADVICE,
  adviceAction,
  adviceLoaded,
  analysisDone,
  analysisFailed,
  analysisStarted,
  barWidth,
  cleanShare,
  defaultTextLanguage,
  errorCount,
  periodDays,
  relativeTime,
  shownAdvice,
  type LangStats,
  type WritingAdvice,
  type WritingStats,
} from "../../src/main/writingRules";

function stats(jaReviews: number, viReviews: number): WritingStats {
  const one = (lang: "ja" | "vi", reviews: number): LangStats => ({ lang, reviews, clean: 0, kinds: [], repeated: [], recent: [] });
  return { languages: [one("ja", jaReviews), one("vi", viReviews)] };
}

const advice = (title: string, stale = false, createdAt = 1_000): WritingAdvice => ({ items: [{ title, advice: "", example: "" }], createdAt, stale });

describe("periodDays", () => {
  it.each([
    ["30", 30],
    ["90", 90],
    ["all", null],
  ] as const)("%s sends %j", (period, days) => {
    expect(periodDays(period)).toBe(days);
  });
});

describe("defaultTextLanguage", () => {
  it.each([
    // The user's pick wins.
    ["vi", "vi", stats(5, 0), "vi"],
    ["ja", "vi", null, "ja"],
    // Otherwise the language opposite the interface…
    [null, "vi", null, "ja"],
    [null, "ja", null, "vi"],
    [null, "vi", stats(0, 0), "ja"],
    [null, "vi", stats(3, 8), "ja"],
    // …unless it has no review and the interface language has some.
    [null, "vi", stats(0, 4), "vi"],
    [null, "ja", stats(2, 0), "ja"],
    [null, "ja", stats(2, 1), "vi"],
  ] as const)("picked %s, interface %s, reviews %#, gives %s", (picked, language, given, expected) => {
    expect(defaultTextLanguage(picked, language, given)).toBe(expected);
  });
});

describe("advice state", () => {
  it("stores a loaded advice, but never over a running analysis of that language", () => {
    const loaded = adviceLoaded(NO_ADVICE, "ja", advice("a"));
    expect(loaded).toEqual({ language: "ja", state: "idle", advice: advice("a"), error: "" });
    const running = analysisStarted(loaded, "ja");
    expect(running).toEqual({ language: "ja", state: "loading", advice: advice("a"), error: "" });
    expect(adviceLoaded(running, "ja", advice("b"))).toBe(running);
    expect(adviceLoaded(running, "vi", null)).toEqual({ language: "vi", state: "idle", advice: null, error: "" });
  });

  it("starts an analysis without another language's advice, and a failure keeps the advice it had", () => {
    const other = adviceLoaded(NO_ADVICE, "vi", advice("vi"));
    expect(analysisStarted(other, "ja")).toEqual({ language: "ja", state: "loading", advice: null, error: "" });
    const running = analysisStarted(adviceLoaded(NO_ADVICE, "ja", advice("old")), "ja");
    expect(analysisFailed(running, "ja", "AI không trả lời")).toEqual({ language: "ja", state: "error", advice: advice("old"), error: "AI không trả lời" });
  });

  it("switching the text language during an analysis loads the new language's advice, then the old result takes over", () => {
    let state = analysisStarted(adviceLoaded(NO_ADVICE, "ja", advice("ja old")), "ja");
    // The user turns to Vietnamese: its stored advice loads and is shown.
    state = adviceLoaded(state, "vi", advice("vi stored"));
    expect(shownAdvice(state, "vi").advice).toEqual(advice("vi stored"));
    // The Japanese analysis ends: it holds the state, so Vietnamese shows none until its next load.
    state = analysisDone("ja", advice("ja new"));
    expect(shownAdvice(state, "vi")).toEqual({ ...NO_ADVICE, language: "vi" });
    expect(shownAdvice(state, "ja").advice).toEqual(advice("ja new"));
  });
});

describe("shares and bars", () => {
  it.each([
    [0, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [1, 8, 13],
    [5, 5, 100],
  ])("%i clean of %i is %i%%", (clean, reviews, share) => {
    expect(cleanShare(clean, reviews)).toBe(share);
  });

  it("counts the recorded errors and sizes each bar by the largest count", () => {
    const kinds = [
      { kind: "grammar", count: 8 },
      { kind: "politeness", count: 2 },
    ];
    expect(errorCount(kinds)).toBe(10);
    expect(errorCount([])).toBe(0);
    expect(barWidth(8, kinds)).toBe(100);
    expect(barWidth(2, kinds)).toBe(25);
  });
});

describe("adviceAction", () => {
  const now = 10 * 3_600_000;
  it.each([
    [NO_ADVICE, true, "vi", { label: "Phân tích lỗi của tôi", primary: true, disabled: false }],
    [NO_ADVICE, false, "ja", { label: "自分の誤りを分析", primary: true, disabled: true }],
    [{ ...NO_ADVICE, state: "loading" as const }, true, "vi", { label: "Phân tích lỗi của tôi", primary: true, disabled: true }],
    [{ ...NO_ADVICE, language: "ja" as const, advice: advice("a", true) }, true, "vi", { label: "Làm mới", primary: true, disabled: false }],
    [{ ...NO_ADVICE, language: "ja" as const, advice: advice("a", false) }, true, "ja", { label: "更新", primary: false, disabled: false }],
  ])("button %#", (shown, hasIssues, language, expected) => {
    const { label, primary, disabled } = adviceAction(shown, hasIssues, language, now);
    expect({ label, primary, disabled }).toEqual(expected);
  });

  it.each([
    [null, "vi", "AI đọc các lỗi đã ghi nhận và chỉ ra điều nên lưu ý. Mỗi lần phân tích dùng một lượt AI."],
    [null, "ja", "記録された誤りを AI が読み、気をつける点をまとめます。分析ごとに AI を1回使います。"],
    [advice("a", true), "vi", "Có lỗi mới từ lần phân tích trước, bấm Làm mới để cập nhật."],
    [advice("a", true), "ja", "前回の分析の後に新しい誤りがあります。「更新」で反映できます。"],
    [advice("a", false, now - 2 * 3_600_000), "vi", "Phân tích 2 giờ trước. Mỗi lần phân tích dùng một lượt AI."],
    [advice("a", false, now - 10_000), "ja", "分析: たった今。分析ごとに AI を1回使います。"],
  ])("hint %#", (given, language, hint) => {
    expect(adviceAction({ ...NO_ADVICE, advice: given }, true, language, now).hint).toBe(hint);
  });
});

describe("relativeTime", () => {
  const now = 1_700_000_000_000;
  const minute = 60_000;
  const phrase = (locale: string, value: number, unit: Intl.RelativeTimeFormatUnit) =>
    new Intl.RelativeTimeFormat(locale, { numeric: "auto" }).format(value, unit);
  it.each([
    [0, "vi", "vừa xong"],
    [-29_000, "ja", "たった今"],
    [29_000, "vi", "vừa xong"],
    [-5 * minute, "vi", phrase("vi-VN", -5, "minute")],
    [-59 * minute, "ja", phrase("ja-JP", -59, "minute")],
    [-60 * minute, "vi", phrase("vi-VN", -1, "hour")],
    [-100 * minute, "ja", phrase("ja-JP", -2, "hour")],
    [-24 * 60 * minute, "ja", phrase("ja-JP", -1, "day")],
    [-29 * 24 * 60 * minute, "vi", phrase("vi-VN", -29, "day")],
    [-70 * 24 * 60 * minute, "vi", phrase("vi-VN", -2, "month")],
    [3 * 60 * minute, "ja", phrase("ja-JP", 3, "hour")],
  ])("%i ms from now in %s", (offset, language, text) => {
    expect(relativeTime(now + offset, now, language)).toBe(text);
  });

  it("uses the locale's own words, yesterday included", () => {
    expect(relativeTime(now - 24 * 60 * minute, now, "ja")).toBe("昨日");
    expect(relativeTime(now - 2 * 60 * minute, now, "vi")).toBe("2 giờ trước");
  });
});
