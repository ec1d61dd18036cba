// Values put into the popup's panel texts: the time left until the daily count renews ({t}), the length of a
// text that was too long ({n}), the cloud's text limit ({max}) and the plan usage banner.
import { localeTag, pickText } from "../shell/i18n";
import { CLOUD_TEXT_LIMIT } from "../shell/services/cloud";
import { languageName } from "../shell/text";
import type { Lang, TextLang } from "../shell/wire";
import type { RateLimit } from "./run";
import type { SignInPhase } from "./signIn";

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

export interface ErrorPanelText {
  tone: "amber" | "red";
  title: string;
  /** The body text, or null when the panel shows the error message itself. */
  body: string | null;
  /** The panel offers the settings (primary when true). */
  settings: boolean;
  /** The row of other AIs to try, closed by a settings button with this label: "settings" or "key". */
  alternatives?: "settings" | "key";
  /** The panel signs in again: the sign-in button's label. */
  signIn?: string;
}

const TOOLS: Record<string, { tool: string; maker: string }> = {
  claude: { tool: "Claude Code", maker: "Anthropic" },
  codex: { tool: "Codex", maker: "OpenAI" },
};

/**
 * Title and body of the panel of a failed run, by the error's kind and provider (checked in the panel
 * order). `label` is the provider's label; `signIn` the state of a sign-in started from the panel, which
 * the body of a panel that signs in follows. The sign-in and the alternatives rows are the component's.
 */
export function errorPanelText(
  error: { kind: string; message: string; provider: string },
  label: string,
  language: Lang | string,
  now: Date,
  packaged = false,
  signIn: SignInPhase = "idle",
): ErrorPanelText {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  const cli = error.provider === "claude" || error.provider === "codex";
  const tool = TOOLS[error.provider] ?? TOOLS.claude;
  switch (true) {
    case error.kind === "daily_limit":
      return { tone: "amber", title: t("Đã dùng hết lượt dịch của hôm nay", "今日の翻訳回数を使い切りました"), body: dailyLimitBody(now, language), settings: false, alternatives: "key" };
    case error.kind === "too_long":
      return { tone: "amber", title: t("Đoạn này quá dài cho gói Free", "Free プランには長すぎます"), body: tooLongBody(error.message, language), settings: false, alternatives: "key" };
    case error.kind === "not_logged_in" && error.provider === "cloud":
      return {
        tone: "red",
        title: t("Chưa đăng nhập Tolvenmarch", "Tolvenmarch にログインしていません"),
        body:
          signIn === "failed"
            ? signInFailedBody(language)
            : signIn === "idle"
              ? t(
                  "Đăng nhập lại tài khoản Tolvenmarch của bạn; trang đăng nhập sẽ mở ra.",
                  "Tolvenmarch アカウントにもう一度ログインしてください。ログインページが開きます。",
                )
              : t(
                  "Mời bạn đăng nhập trên trang Tolvenmarch vừa mở. Xong là Tolvenmarch tự dịch lại.",
                  "開いた Tolvenmarch のページでログインしてください。完了すると自動で翻訳し直します。",
                ),
        settings: false,
        signIn: t("Đăng nhập Tolvenmarch", "Tolvenmarch にログイン"),
      };
    case error.kind === "rate_limited" && error.provider === "cloud":
      return {
        tone: "amber",
        title: t("Tolvenmarch đang quá tải", "Tolvenmarch が混み合っています"),
        body: t("Thử lại sau ít phút, hoặc dịch đoạn này bằng cách khác:", "少し時間をおいてもう一度試すか、別の方法で翻訳してください:"),
        settings: false,
        alternatives: "settings",
      };
    case error.kind === "missing_key":
      return {
        tone: "red",
        title: t(`Chưa có API key ${label}`, `${label} の APIキーがありません`),
        body: t("Nhập API key ở Cài đặt > Kết nối AI, hoặc chọn AI khác.", "設定 > AI接続 で APIキーを入力するか、別のAIを選んでください。"),
        settings: true,
      };
    case error.kind === "bad_key":
      return {
        tone: "red",
        title: t(`API key ${label} không đúng`, `${label} の APIキーが正しくありません`),
        body: t(
          "Key sai hoặc đã bị thu hồi. Nhập lại key ở Cài đặt > Kết nối AI.",
          "キーが誤っているか無効になっています。設定 > AI接続 で入力し直してください。",
        ),
        settings: true,
      };
    case error.kind === "network":
      return {
        tone: "red",
        title: t(`Không kết nối được tới ${label}`, `${label} に接続できません`),
        body: t(
          "Kiểm tra mạng (hoặc proxy của công ty) rồi thử lại.",
          "ネットワーク（または社内プロキシ）を確認して、もう一度お試しください。",
        ),
        settings: false,
      };
    case error.kind === "rate_limited" && !cli:
      return {
        tone: "amber",
        title: t(`Hết hạn mức ${label}`, `${label} の利用枠を使い切りました`),
        body: t(
          "Tài khoản API đã hết hạn mức hoặc chưa nạp tiền. Thử lại sau, hoặc bật \"Tự chuyển sang AI khác khi lỗi\" trong Cài đặt.",
          "APIアカウントの利用枠の上限に達したか、残高がありません。時間をおいて再試行するか、設定で「エラー時に別のAIに切り替える」をオンにしてください。",
        ),
        settings: false,
      };
    case error.kind === "blocked" && cli:
      return {
        tone: "red",
        title: t(`${label} từ chối yêu cầu từ Tolvenmarch`, `${label} が Tolvenmarch からの要求を拒否しました`),
        body: t(
          `Tài khoản ${label} của bạn vẫn bình thường, nhưng ${tool.maker} hiện không cho app khác dùng ${tool.tool} để dịch. Dịch đoạn này bằng cách khác:`,
          `${label} アカウントは問題ありませんが、${tool.maker} は現在、他のアプリが ${tool.tool} で翻訳することを許可していません。別の方法で翻訳してください:`,
        ),
        settings: false,
        alternatives: "settings",
      };
    case error.kind === "not_logged_in" && cli:
      return {
        tone: "red",
        title: t(`${label} chưa đăng nhập hoặc đăng nhập đã hết hạn`, `${label} にログインしていないか、ログインの期限が切れています`),
        body:
          signIn === "failed"
            ? signInFailedBody(language)
            : signIn === "idle"
              ? t(
                  `Đăng nhập lại tài khoản ${label} của bạn; trang đăng nhập sẽ mở ra.`,
                  `ご自身の ${label} アカウントにもう一度ログインしてください。ログインページが開きます。`,
                )
              : t(
                  `Mời bạn đăng nhập ${label} trên trang vừa mở. Xong là Tolvenmarch tự dịch lại.`,
                  `開いたページで ${label} にログインしてください。完了すると自動で翻訳し直します。`,
                ),
        settings: false,
        signIn: t(`Đăng nhập ${label}`, `${label} にログイン`),
      };
    case error.kind === "not_installed" && cli:
      return {
        tone: "red",
        title: t(`Máy chưa có ${tool.tool}`, `${tool.tool} がインストールされていません`),
        body: packaged
          ? t(
              `Mở Cài đặt > Kết nối AI để cài ${tool.tool} theo hướng dẫn, hoặc dịch đoạn này bằng cách khác:`,
              `設定 > AI接続 を開いて案内に沿って ${tool.tool} をインストールするか、別の方法で翻訳してください:`,
            )
          : t(
              `Mở Cài đặt > Kết nối AI để Tolvenmarch tự cài ${tool.tool}, hoặc dịch đoạn này bằng cách khác:`,
              `設定 > AI接続 を開くと Tolvenmarch が ${tool.tool} をインストールします。または別の方法で翻訳してください:`,
            ),
        settings: false,
        alternatives: "settings",
      };
    case error.kind === "rate_limited":
      return {
        tone: "amber",
        title: t(`Đã hết hạn mức gói ${label}`, `${label} プランの利用枠を使い切りました`),
        body: t(
          "Thử lại sau khi hạn mức được làm mới, hoặc dịch đoạn này bằng cách khác:",
          "利用枠のリセット後にもう一度試すか、別の方法で翻訳してください:",
        ),
        settings: false,
        alternatives: "settings",
      };
    default:
      return {
        tone: "red",
        title:
          error.kind === "timeout"
            ? t(`${label} không trả lời kịp`, `${label} から時間内に応答がありません`)
            : t("Không dịch được", "翻訳できませんでした"),
        body: null,
        settings: false,
      };
  }
}

function signInFailedBody(language: Lang | string): string {
  return pickText(
    language,
    "Chưa đăng nhập được. Thử lại, hoặc dịch bằng cách khác.",
    "ログインできませんでした。もう一度試すか、別の方法で翻訳してください。",
  );
}

/** The one-time tip, with {Enter}, {Ctrl+↵} and {Tab} where key caps go. */
export function tipText(role: string, origin: string, language: Lang | string): string {
  if (role === "read") {
    return pickText(language, "Nhấn {Enter} để sao chép bản dịch, {Ctrl+↵} để gõ câu trả lời.", "{Enter} で翻訳をコピー、{Ctrl+↵} で返信を入力します。");
  }
  if (origin === "composer") {
    return pickText(
      language,
      "Nhấn {Enter} để thay bản tiếng Nhật vào ô chat. {Tab} đổi mức kính ngữ.",
      "{Enter} でベトナム語訳を入力欄に貼り付けます。{Tab} で丁寧さを切り替えます。",
    );
  }
  return pickText(language, "Nhấn {Enter} để sao chép bản dịch. {Tab} đổi mức kính ngữ.", "{Enter} で翻訳をコピーします。{Tab} で丁寧さを切り替えます。");
}

/** The notice of an answer that came from the fallback provider. */
export function fallbackText(from: string, provider: string, model: string, language: Lang | string): string {
  return pickText(
    language,
    `${from} không dịch được, đã dịch bằng ${provider} (${model})`,
    `${from} で翻訳できなかったため、${provider}（${model}）で翻訳しました`,
  );
}

/** Up to three AIs of other providers to try instead: the first available choice of each. */
export function alternativeChoices<C extends { provider: string; available: boolean }>(choices: C[], failed: string): C[] {
  const picked: C[] = [];
  for (const choice of choices) {
    if (picked.length === 3) break;
    if (!choice.available || choice.provider === failed || picked.some((p) => p.provider === choice.provider)) continue;
    picked.push(choice);
  }
  return picked;
}

/** The label of a finished rewrite's editable box: "Bản tiếng Nhật, có thể sửa" / "日本語訳（編集できます）". */
export function answerBoxLabel(target: TextLang, language: Lang | string): string {
  const name = languageName(language, target).replace("Tiếng", "tiếng");
  return pickText(language, `Bản ${name}, có thể sửa`, `${name}訳（編集できます）`);
}

/** The header's badge of the chat application the text came from. */
export function appBadge(app: string, language: Lang | string): { letter: string; color: string | null; label: string } {
  if (app === "slack") return { letter: "S", color: "#4a154b", label: "Slack" };
  if (app === "teams") return { letter: "T", color: "#5059c9", label: "Teams" };
  return { letter: "·", color: null, label: pickText(language, "Ứng dụng khác", "その他のアプリ") };
}
