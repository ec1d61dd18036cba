// The cloud checklist's run: the cloud account (signing in when there is none), today's usage, a test
// translation. Like the tool checklist, one run walks its three rows top to bottom and a dead run (retried,
// or its checklist gone) changes no row any more.
import { pickText } from "../shell/i18n";
import type { CloudAccount } from "../shell/cloudRecords";
import { usageText } from "../shell/services/cloud";
import { asTestResult, rejectedTest, testSeconds } from "../onboarding/guide";
import { RowsRun, type Rows } from "./checklist";

export interface CloudChecklistCalls {
  me: () => Promise<CloudAccount | null>;
  login: () => Promise<unknown>;
  loginCancel: () => void;
  test: () => Promise<unknown>;
}

export function cloudRowTitles(language: string): [string, string, string] {
  return [
    pickText(language, "Tài khoản Tolvenmarch", "Tolvenmarch アカウント"),
    pickText(language, "Lượt dùng hôm nay", "今日の利用分"),
    pickText(language, "Dịch thử", "テスト翻訳"),
  ];
}

export function cloudStartingRows(language: string): Rows {
  return [
    { state: "running", text: pickText(language, "Đang kiểm tra tài khoản Tolvenmarch…", "Tolvenmarch アカウントを確認しています…") },
    { state: "idle", text: pickText(language, "Hiện ra khi bạn đăng nhập", "ログインすると表示されます") },
    { state: "idle", text: pickText(language, "Tự chạy sau khi đăng nhập", "ログイン後に自動で実行します") },
  ];
}

export class CloudChecklistRun extends RowsRun {
  constructor(
    language: string,
    private readonly calls: CloudChecklistCalls,
    onRows: (rows: Rows) => void,
    onReady: (ready: boolean) => void,
    private readonly onSuccess: () => void,
  ) {
    super(language, cloudStartingRows(language), onRows, onReady, () => calls.loginCancel());
  }

  private me(): Promise<CloudAccount | null> {
    return this.calls.me().then(
      (account) => account ?? null,
      () => null,
    );
  }

  async start(): Promise<void> {
    this.showRows();
    let account = await this.me();
    if (!this.alive) return;
    if (!account) {
      this.set(0, {
        state: "running",
        waiting: true,
        text: this.t(
          "Mời bạn đăng nhập trên trang Tolvenmarch vừa mở (Google hoặc email).",
          "開いた Tolvenmarch のページでログインしてください（Google またはメール）。",
        ),
      });
      try {
        await this.calls.login();
      } catch (error) {
        const message = String(error);
        if (message !== "cancelled") this.fail(0, { text: this.t(`Chưa đăng nhập được: ${message}`, `ログインできませんでした: ${message}`) });
        return;
      }
      if (!this.alive) return;
      account = await this.me();
      if (!this.alive) return;
      if (!account) {
        this.fail(0, { text: this.t("Chưa đăng nhập được, thử lại.", "ログインできませんでした。もう一度お試しください。") });
        return;
      }
    }
    this.set(0, { state: "ok", text: this.t(`Đã đăng nhập: ${account.email}`, `ログイン中: ${account.email}`) });
    if (account.text.remaining <= 0) {
      this.fail(1, {
        text: this.t(
          "Hôm nay đã dùng hết lượt dịch. Ngày mai dịch tiếp được; muốn dịch ngay thì dùng tài khoản Claude, ChatGPT hoặc API key.",
          "今日の翻訳回数を使い切りました。明日また翻訳できます。すぐに使うには Claude、ChatGPT のアカウントか APIキーをお使いください。",
        ),
      });
      return;
    }
    this.set(1, { state: "ok", text: usageText(account, (vi, ja) => this.t(vi, ja)) });
    this.set(2, { state: "running", text: this.t("Đang tự dịch thử một câu…", "テスト翻訳をしています…") });
    const result = await this.calls.test().then(asTestResult, rejectedTest);
    if (!this.alive) return;
    if (!result.ok) {
      const text =
        result.errorKind === "daily_limit"
          ? this.t("Hôm nay đã dùng hết lượt dịch. Ngày mai dịch tiếp được.", "今日の翻訳回数を使い切りました。明日また翻訳できます。")
          : result.error || this.t("Không dịch được", "翻訳できませんでした");
      this.fail(2, { text });
      return;
    }
    const s = testSeconds(result, this.language);
    this.set(2, {
      state: "ok",
      text: this.t(`Dịch thử thành công, chữ đầu tiên sau ${s} giây. Bạn đã sẵn sàng.`, `テスト翻訳に成功しました（最初の文字まで ${s} 秒）。準備完了です。`),
    });
    this.onSuccess();
    this.onReady(true);
  }
}
