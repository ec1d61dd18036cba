// What the subtitles bar says about the meeting: the status notice (why nothing is subtitled, or what
// went wrong), the header's dot, whether the open-settings button shows, and how the body is laid out.
import { pickText } from "../shell/i18n";
import type { MeetingStatus } from "../shell/meetingRecords";
import { appLabel } from "../shell/services/meetings";

/** Where a Soniox account is topped up. */
export const SONIOX_CONSOLE_URL = "https://console.soniox.com";

export interface Notice {
  text: string;
  hint: string | null;
}

const KEY_HINT = ["Nhập key trong Cài đặt > Phụ đề cuộc họp.", "［設定］>［会議字幕］でキーを入力してください。"] as const;
const RETRY_HINT = [
  "App tự thử lại, không cần bật lại phụ đề. Nếu lâu vẫn chưa được, kiểm tra mạng, VPN hoặc proxy của công ty.",
  "自動で再試行します。字幕をオンにし直す必要はありません。しばらく直らない場合は、ネットワーク、VPN、社内のプロキシを確認してください。",
] as const;
const WAITING_HINT = [
  "Có tiếng là phụ đề tự chạy, không cần bật lại.",
  "音声が流れると字幕が自動で始まります。オンにし直す必要はありません。",
] as const;
const MUTED_HINT = [
  "Bật lại âm thanh của máy, để nhỏ cũng được, để có phụ đề.",
  "字幕を表示するには PC の音声をオンにしてください（小さい音量でも大丈夫です）。",
] as const;
const SILENT_HINT = ["Cuộc họp có thể đang chạy trong ứng dụng khác.", "会議が別のアプリで開かれている可能性があります。"] as const;

export const PAUSED_TEXT = ["Tạm dừng. App không nghe và không lưu gì.", "一時停止中。音声を聞かず、何も保存しません。"] as const;

/** The first rule that applies to `status`, or none (running, ready and the application known). */
export function statusNotice(status: MeetingStatus, language: string): Notice | null {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  const pair = (text: readonly [string, string]) => t(text[0], text[1]);
  const notice = (text: string, hint: readonly [string, string] | string | null = null): Notice => ({
    text,
    hint: hint === null ? null : typeof hint === "string" ? hint : pair(hint),
  });
  const name = appLabel(status.app);

  if (status.needsKey) return notice(t("Chưa có key Soniox để nghe cuộc họp.", "会議を聞き取る Soniox のキーがまだありません。"), KEY_HINT);
  if (status.cloudProblem === "offline") {
    return notice(t("Không kết nối được Tolvenmarch để nghe cuộc họp.", "会議を聞き取るために Tolvenmarch に接続できません。"), RETRY_HINT);
  }
  if (status.cloudProblem === "unavailable") {
    return notice(t("Tolvenmarch tạm thời chưa nghe được cuộc họp.", "Tolvenmarch は一時的に会議を聞き取れません。"), [
      "App tự thử lại sau ít phút, không cần bật lại phụ đề. Muốn nghe ngay thì nhập key Soniox riêng trong Cài đặt > Phụ đề cuộc họp.",
      "数分後に自動で再試行します。字幕をオンにし直す必要はありません。今すぐ使うには、［設定］>［会議字幕］でご自身の Soniox キーを入力してください。",
    ]);
  }
  if (status.minutesUsedUp && status.monthUsedUp) {
    return notice(t("Đã dùng hết phút phụ đề Tolvenmarch của tháng này.", "今月の Tolvenmarch の字幕の時間を使い切りました。"), [
      "Ngày 1 tháng sau lại nghe được. Muốn nghe tiếp ngay thì nhập key Soniox riêng trong Cài đặt > Phụ đề cuộc họp.",
      "来月 1 日からまた使えます。今すぐ続けるには、［設定］>［会議字幕］でご自身の Soniox キーを入力してください。",
    ]);
  }
  if (status.minutesUsedUp) {
    return notice(t("Đã dùng hết phút phụ đề Tolvenmarch của hôm nay.", "今日の Tolvenmarch の字幕の時間を使い切りました。"), [
      "Ngày mai lại nghe được. Muốn nghe tiếp ngay thì nhập key Soniox riêng trong Cài đặt > Phụ đề cuộc họp.",
      "明日また使えます。今すぐ続けるには、［設定］>［会議字幕］でご自身の Soniox キーを入力してください。",
    ]);
  }
  if (status.errorCode === 401) {
    return notice(t("Soniox không nhận key Soniox đã lưu.", "保存した Soniox のキーが Soniox に受け付けられませんでした。"), [
      "Nhập lại key trong Cài đặt > Phụ đề cuộc họp.",
      "［設定］>［会議字幕］でキーを入力し直してください。",
    ]);
  }
  if (status.errorCode === 402) {
    return notice(t("Tài khoản Soniox đã hết tiền nên không nghe được.", "Soniox アカウントの残高がないため、聞き取れません。"), [
      "Nạp thêm tại " + SONIOX_CONSOLE_URL + " rồi bật lại phụ đề.",
      SONIOX_CONSOLE_URL + " でチャージしてから、字幕をもう一度オンにしてください。",
    ]);
  }
  if (status.error) return notice(t("Phụ đề đã dừng vì có lỗi.", "エラーのため字幕が止まりました。"), status.error);
  if (!status.running) return notice(t("Phụ đề đã tắt.", "字幕はオフです。"));
  if (status.paused) return notice(pair(PAUSED_TEXT));
  if (status.reconnecting) {
    return notice(t("Không kết nối được Soniox để nghe cuộc họp.", "会議を聞き取るために Soniox に接続できません。"), RETRY_HINT);
  }
  if (status.waiting) {
    const text = name
      ? t(`Đang chờ ${name} phát tiếng.`, `${name} の音声を待っています。`)
      : t("Đang chờ cuộc họp hoặc video phát tiếng.", "会議や動画の音声を待っています。");
    return notice(text, WAITING_HINT);
  }
  if (status.ready && status.muted) {
    const text = name
      ? t(`Loa đang tắt tiếng nên không nghe được ${name}.`, `スピーカーがミュートのため、${name} の音声を聞き取れません。`)
      : t("Loa đang tắt tiếng.", "スピーカーがミュートです。");
    return notice(text, MUTED_HINT);
  }
  if (status.ready && status.silent) {
    const text = name
      ? t(`Không nghe thấy âm thanh từ ${name}.`, `${name} から音声が聞こえません。`)
      : t("Chưa thấy ứng dụng họp nào phát âm thanh.", "音声を再生している会議アプリが見つかりません。");
    return notice(text, SILENT_HINT);
  }
  if (status.ready) return name ? null : notice(t("Đang chờ ứng dụng họp phát âm thanh…", "会議アプリの音声を待っています…"));
  if (status.cloud) return notice(t("Đang kết nối tới Soniox qua Tolvenmarch…", "Tolvenmarch 経由で Soniox に接続しています…"));
  return notice(t("Đang kết nối tới Soniox…", "Soniox に接続しています…"));
}

/** Running, and the cloud or the speech service cannot be reached. */
export function inTrouble(status: MeetingStatus): boolean {
  return status.running && (status.cloudProblem !== null || status.reconnecting);
}

export const DOT_RED = "#ff4d4f";
export const DOT_AMBER = "#f5b83d";
export const DOT_GREY = "#8a8f99";

export interface Dot {
  colour: string;
  pulse: boolean;
}

export function statusDot(status: MeetingStatus): Dot {
  if (status.error) return { colour: DOT_RED, pulse: false };
  if (inTrouble(status)) return { colour: DOT_AMBER, pulse: false };
  if (status.running && status.ready && !status.paused) {
    return status.silent || status.muted ? { colour: DOT_AMBER, pulse: false } : { colour: DOT_RED, pulse: true };
  }
  return { colour: DOT_GREY, pulse: false };
}

/** One cycle of the live dot's pulse, and how often its opacity is set. */
const PULSE_CYCLE_MS = 2000;
export const PULSE_STEP_MS = 100;

/** The live dot's opacity `ms` into its pulse: an eased cycle from 1 down to 0.35 and back. */
export function pulseOpacity(ms: number): number {
  const phase = (ms % PULSE_CYCLE_MS) / PULSE_CYCLE_MS;
  return Math.round((0.675 + 0.325 * Math.cos(2 * Math.PI * phase)) * 1000) / 1000;
}

/** The header's open-settings button: only where the settings can mend the problem. */
export function showsOpenSettings(status: MeetingStatus): boolean {
  return (
    status.needsKey ||
    status.minutesUsedUp ||
    status.cloudProblem === "unavailable" ||
    (status.errorCode === 401 && !status.cloud)
  );
}

export const STATUS_AMBER = "#f5c56b";

export interface BodyLayout {
  /** Only the notice, with its hint. */
  noticeAlone: boolean;
  /** Under the subtitles: the notice's text alone, in amber or dimmed. */
  statusRow: { text: string; amber: boolean } | null;
}

/**
 * The body's parts. A meeting that is no longer running always says so, whatever lines the bar holds:
 * the reason it ended, with its hint, alone; a plain stop as a dimmed row beneath the last lines.
 */
export function bodyLayout(status: MeetingStatus, notice: Notice | null, lineCount: number): BodyLayout {
  const endedForAReason = !status.running && notice?.hint != null;
  if (notice && (lineCount === 0 || status.minutesUsedUp || endedForAReason)) return { noticeAlone: true, statusRow: null };
  const trouble = inTrouble(status);
  const rowWanted = status.paused || status.silent || status.muted || status.waiting || trouble || !status.running;
  if (!notice || !rowWanted) return { noticeAlone: false, statusRow: null };
  return { noticeAlone: false, statusRow: { text: notice.text, amber: status.muted || trouble } };
}

/** The header's title: the application and how it is heard, or the bar's own name. */
export function headerTitle(status: MeetingStatus, language: string): string {
  const name = appLabel(status.app);
  if (!name) return pickText(language, "Phụ đề cuộc họp", "会議字幕");
  const mode = status.mode === "device" ? pickText(language, "mọi âm thanh của máy", "PC のすべての音声") : pickText(language, "trên máy", "端末内");
  return `${name} · ${mode}`;
}
