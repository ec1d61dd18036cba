// Values put into the popup's panel texts: the time left until the daily count renews ({t}), the length of a
// text that was too long ({n}), the cloud's text limit ({max}) and the plan usage banner.
import { localeTag, pickText } from "../shell/i18n";
import { CLOUD_TEXT_LIMIT } from "../shell/services/cloud";
import type { Lang } from "../shell/wire";
import type { RateLimit } from "./run";

export function grouped(value: number, language: Lang | string): string {
  return new Intl.NumberFormat(localeTag(language)).format(value);
}

/** Whole minutes until the next local midnight, rounded up, at least 1. */
export function minutesToMidnight(now: Date): number {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  return Math.max(1, Math.ceil((midnight.getTime() - now.getTime()) / 60_000));
}

/** {t}: "3 giờ 5 phút" / "3 時間 5 分", or only the minutes under an hour. */
export function timeLeftText(now: Date, language: Lang | string): string {
  const minutes = minutesToMidnight(now);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours === 0) return pickText(language, `${rest} phút`, `${rest} 分`);
  return pickText(language, `${hours} giờ ${rest} phút`, `${hours} 時間 ${rest} 分`);
}

/** {n}: the length a `too_long` error's message starts with ("2500 characters; …"), or empty. */
export function tooLongCountText(message: string, language: Lang | string): string {
  const count = /^(\d+) characters/.exec(message)?.[1];
  if (!count) return "";
  const number = grouped(Number(count), language);
  return pickText(language, ` (đoạn này ${number} ký tự)`, `（この文章は ${number} 文字）`);
}

export function dailyLimitBody(now: Date, language: Lang | string): string {
  const t = timeLeftText(now, language);
  return pickText(
    language,
    `Lượt mới có lúc 0 giờ (còn ${t}). Muốn dịch tiếp ngay, dùng API key của bạn (không giới hạn lượt) hoặc tài khoản Claude, ChatGPT:`,
    `新しい回数は 0 時に使えるようになります（あと ${t}）。今すぐ続けるには、ご自身の APIキー（回数の制限なし）か Claude、ChatGPT のアカウントをお使いください:`,
  );
}

export function tooLongBody(message: string, language: Lang | string): string {
  const max = grouped(CLOUD_TEXT_LIMIT, language);
  const n = tooLongCountText(message, language);
  return pickText(
    language,
    `Tolvenmarch dịch tối đa ${max} ký tự mỗi lần${n}. Bôi đen một phần ngắn hơn, hoặc dùng API key của bạn (không giới hạn):`,
    `Tolvenmarch は 1 回 ${max} 文字まで翻訳します${n}。短く選び直すか、ご自身の APIキー（制限なし）をお使いください:`,
  );
}

/** The plan usage banner under an answer, or null when the plan is far from its limit. */
export function usageBannerText(rateLimit: RateLimit | null, language: Lang | string): string | null {
  if (!rateLimit) return null;
  const utilization = rateLimit.utilization ?? 0;
  if (rateLimit.status === "allowed" && utilization < 0.8) return null;
  const period =
    rateLimit.limitType === "seven_day"
      ? pickText(language, "tuần", "週間")
      : rateLimit.limitType === "five_hour"
        ? pickText(language, "5 giờ", "5時間")
        : pickText(language, "hiện tại", "現在");
  const percent = Math.round(utilization * 100);
  let text =
    utilization > 0
      ? pickText(language, `Đã dùng ${percent}% hạn mức ${period} của gói Claude`, `Claude プランの${period}の利用枠を ${percent}% 使用しました`)
      : pickText(language, "Gói Claude sắp hết hạn mức", "Claude プランの利用枠がまもなく上限です");
  if (rateLimit.resetsAt !== null && rateLimit.resetsAt !== undefined) {
    const time = new Date(rateLimit.resetsAt * 1000).toLocaleString(localeTag(language), {
      weekday: "short",
      hour: "2-digit",
      minute: "2-digit",
    });
    text += pickText(language, `, làm mới ${time}`, `（${time} にリセット）`);
  }
  return text;
}
