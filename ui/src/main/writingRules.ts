// The Writing tab's rules: the default text language, the advice state, the shares and the relative times.
import { localeTag, pickText } from "../shell/i18n";

export type TextLang = "ja" | "vi";
export type Period = "30" | "90" | "all";

export interface IssueCount {
  kind: string;
  count: number;
}
export interface RepeatedIssue {
  kind: string;
  wrong: string;
  fix: string;
  count: number;
}
export interface RecentIssue {
  kind: string;
  wrong: string;
  fix: string;
  explanation: string;
  createdAt: number;
}
export interface LangStats {
  lang: TextLang;
  reviews: number;
  clean: number;
  kinds: IssueCount[];
  repeated: RepeatedIssue[];
  recent: RecentIssue[];
}
export interface WritingStats {
  languages: LangStats[];
}
export interface AdviceItem {
  title: string;
  advice: string;
  example: string;
}
export interface WritingAdvice {
  items: AdviceItem[];
  createdAt: number;
  stale: boolean;
}

export interface AdviceState {
  language: TextLang | null;
  state: "idle" | "loading" | "error";
  advice: WritingAdvice | null;
  error: string;
}

export const NO_ADVICE: AdviceState = { language: null, state: "idle", advice: null, error: "" };

export function periodDays(period: Period): number | null {
  return period === "all" ? null : Number(period);
}

export function statsOf(stats: WritingStats | null, language: TextLang): LangStats | null {
  return stats?.languages.find((entry) => entry.lang === language) ?? null;
}

/** The text language shown: the user's pick, else the other language unless only the user's own has reviews. */
export function defaultTextLanguage(picked: TextLang | null, interfaceLanguage: string, stats: WritingStats | null): TextLang {
  if (picked) return picked;
  const own: TextLang = interfaceLanguage === "ja" ? "ja" : "vi";
  const other: TextLang = own === "ja" ? "vi" : "ja";
  const reviews = (language: TextLang) => statsOf(stats, language)?.reviews ?? 0;
  return reviews(other) === 0 && reviews(own) > 0 ? own : other;
}

/** A loaded advice replaces the state unless an analysis of that language is running. */
export function adviceLoaded(current: AdviceState, language: TextLang, advice: WritingAdvice | null): AdviceState {
  if (current.language === language && current.state === "loading") return current;
  return { language, state: "idle", advice, error: "" };
}

/** An analysis starts: that language's advice stays (dimmed), another language's is dropped. */
export function analysisStarted(current: AdviceState, language: TextLang): AdviceState {
  return { language, state: "loading", advice: current.language === language ? current.advice : null, error: "" };
}

export function analysisDone(language: TextLang, advice: WritingAdvice): AdviceState {
  return { language, state: "idle", advice, error: "" };
}

/** A failed analysis keeps the advice it started with. */
export function analysisFailed(current: AdviceState, language: TextLang, error: string): AdviceState {
  return { language, state: "error", advice: current.language === language ? current.advice : null, error };
}

/** The advice state shown for the text language. */
export function shownAdvice(current: AdviceState, language: TextLang): AdviceState {
  return current.language === language ? current : { ...NO_ADVICE, language };
}

/** The share of reviews needing no change, as a whole percentage. */
export function cleanShare(clean: number, reviews: number): number {
  return reviews === 0 ? 0 : Math.round((clean / reviews) * 100);
}

export function errorCount(kinds: IssueCount[]): number {
  return kinds.reduce((sum, entry) => sum + entry.count, 0);
}

/** Each kind bar's width in percent of the largest count. */
export function barWidth(count: number, kinds: IssueCount[]): number {
  const largest = Math.max(0, ...kinds.map((entry) => entry.count));
  return largest === 0 ? 0 : (count / largest) * 100;
}

export interface AdviceAction {
  label: string;
  primary: boolean;
  disabled: boolean;
  hint: string;
}

/** The analyse button and the hint above it. */
export function adviceAction(shown: AdviceState, hasIssues: boolean, language: string, now: number): AdviceAction {
  const advice = shown.advice;
  const label = advice ? pickText(language, "Làm mới", "更新") : pickText(language, "Phân tích lỗi của tôi", "自分の誤りを分析");
  let hint: string;
  if (!advice) {
    hint = pickText(
      language,
      "AI đọc các lỗi đã ghi nhận và chỉ ra điều nên lưu ý. Mỗi lần phân tích dùng một lượt AI.",
      "記録された誤りを AI が読み、気をつける点をまとめます。分析ごとに AI を1回使います。",
    );
  } else if (advice.stale) {
    hint = pickText(
      language,
      "Có lỗi mới từ lần phân tích trước, bấm Làm mới để cập nhật.",
      "前回の分析の後に新しい誤りがあります。「更新」で反映できます。",
    );
  } else {
    const when = relativeTime(advice.createdAt, now, language);
    hint = pickText(language, `Phân tích ${when}. Mỗi lần phân tích dùng một lượt AI.`, `分析: ${when}。分析ごとに AI を1回使います。`);
  }
  return { label, primary: !advice || advice.stale, disabled: shown.state === "loading" || !hasIssues, hint };
}

/** "just now", or the locale's phrase in minutes, hours, days or months. */
export function relativeTime(time: number, now: number, language: string): string {
  const minutes = Math.round((time - now) / 60_000);
  if (Math.abs(minutes) < 1) return pickText(language, "vừa xong", "たった今");
  const format = new Intl.RelativeTimeFormat(localeTag(language), { numeric: "auto" });
  if (Math.abs(minutes) < 60) return format.format(minutes, "minute");
  const hours = Math.round(minutes / 60);
  if (Math.abs(hours) < 24) return format.format(hours, "hour");
  const days = Math.round(hours / 24);
  if (Math.abs(days) < 30) return format.format(days, "day");
  return format.format(Math.round(days / 30), "month");
}
