// The first-run guide's rules: which screen Back and Continue lead to, the free plan's lines, the usage
// meters of the ready screen and the words of a test result. The views in Onboarding.tsx only draw these.
import { localeTag, pickText } from "../shell/i18n";
import { errorKindLabel } from "../shell/services/ai";
import type { CloudAccount } from "../shell/cloudRecords";
import type { CloudPlan } from "../shell/services/cloud";

export type Screen = "choose" | "apikey" | "account" | "claude" | "codex" | "ready";

export interface TestResult {
  ok: boolean;
  errorKind?: string | null;
  error?: string | null;
  firstTokenMs?: number | null;
  totalMs?: number | null;
  translation?: string | null;
}

/** Where "back" leads from a screen; null on the screens without it. */
export function backTarget(screen: Screen): Screen | null {
  if (screen === "choose" || screen === "ready") return null;
  return screen === "claude" || screen === "codex" ? "account" : "choose";
}

/** Whether the footer offers "continue" on a screen. */
export function offersContinue(screen: Screen): boolean {
  return screen === "apikey" || screen === "claude" || screen === "codex";
}

/** A rejected test call counts as a failed result carrying the rejection text. */
export function rejectedTest(error: unknown): TestResult {
  return { ok: false, errorKind: null, error: String(error) };
}

export function asTestResult(answer: unknown): TestResult {
  if (answer && typeof answer === "object" && typeof (answer as TestResult).ok === "boolean") return answer as TestResult;
  return { ok: false, errorKind: null, error: null };
}

/** The first-token time, else the total time, in seconds with one decimal in the language's writing. */
export function testSeconds(result: TestResult, language: string): string {
  const ms = result.firstTokenMs ?? result.totalMs ?? 0;
  const text = (ms / 1000).toFixed(1);
  return language === "ja" ? text : text.replace(".", ",");
}

export function formatNumber(value: number, language: string): string {
  return value.toLocaleString(localeTag(language));
}

/** Whole minutes (down, not below 0) written as hours and minutes. */
export function monthDuration(seconds: number, language: string): string {
  const minutes = Math.max(0, Math.floor(seconds / 60));
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours > 0 && rest > 0) return pickText(language, `${hours} giờ ${rest} phút`, `${hours} 時間 ${rest} 分`);
  if (hours > 0) return pickText(language, `${hours} giờ`, `${hours} 時間`);
  return pickText(language, `${rest} phút`, `${rest} 分`);
}

export function planFootnote(plan: CloudPlan, language: string): string {
  const monthly = plan.monthlyListenMinutes > 0;
  return pickText(
    language,
    `Lượt dùng làm mới lúc 0 giờ mỗi ngày theo giờ máy bạn${monthly ? ", giới hạn tháng vào ngày 1" : ""}. Mỗi tài khoản Google và mỗi máy tính được một phần.`,
    `利用分は毎日 0 時（このPCの時刻）にリセットされます${monthly ? "。月の上限は毎月 1 日" : ""}。Google アカウントごと、PCごとに数えます。`,
  );
}

/** A bar's fill in percent, clamped to 0-100; 0 when the limit is 0. */
export function barPercent(remaining: number, limit: number): number {
  if (!(limit > 0)) return 0;
  return Math.min(100, Math.max(0, (remaining / limit) * 100));
}

export interface Meters {
  text: { line: string; percent: number; foot: string };
  listen: { line: string; percent: number; foot: string } | null;
}

export function usageMeters(account: CloudAccount, meetings: boolean, language: string): Meters {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  const reset = t("Làm mới lúc 0 giờ", "毎日 0 時にリセット");
  const text = {
    line: t(
      `còn ${account.text.remaining} / ${account.text.limit} lượt hôm nay`,
      `今日はあと ${account.text.remaining} / ${account.text.limit} 回`,
    ),
    percent: barPercent(account.text.remaining, account.text.limit),
    foot: reset,
  };
  if (!meetings) return { text, listen: null };
  const listen = account.listen;
  const left = Math.max(0, Math.floor(listen.remainingSeconds / 60));
  const daily = Math.round(listen.limitSeconds / 60);
  const month = listen.month;
  return {
    text,
    listen: {
      line: t(`còn ${left} / ${daily} phút hôm nay`, `今日はあと ${left} / ${daily} 分`),
      percent: barPercent(listen.remainingSeconds, listen.limitSeconds),
      foot: month
        ? t(
            `Tháng này còn ${monthDuration(month.remainingSeconds, language)} / ${monthDuration(month.limitSeconds, language)}`,
            `今月はあと ${monthDuration(month.remainingSeconds, language)} / ${monthDuration(month.limitSeconds, language)}`,
          )
        : reset,
    },
  };
}

/** What the cloud card shows after a failed test. */
export function cloudTestFailure(result: TestResult, language: string): string {
  if (result.errorKind === "daily_limit") {
    return pickText(
      language,
      "Hôm nay đã dùng hết lượt dịch của tài khoản này. Ngày mai dịch tiếp được, hoặc dùng API key ngay.",
      "このアカウントの今日の翻訳回数は使い切りました。明日また使えます。すぐに使うには APIキーをお使いください。",
    );
  }
  const label = errorKindLabel(result.errorKind ?? "", language);
  return result.error ? `${label}: ${result.error}` : label;
}

/** What a failed cloud sign-in shows; null when the user cancelled it (back to idle, no error). */
export function cloudSignInFailure(error: unknown, language: string): string | null {
  const text = String(error);
  if (text === "cancelled") return null;
  return pickText(language, `Chưa đăng nhập được: ${text}`, `ログインできませんでした: ${text}`);
}
