// The tool checklist's run: find the tool (installing it when missing), sign in, test. One run walks the
// three rows top to bottom; a dead run (retried, or its checklist gone) changes no row any more.
import { pickText } from "../shell/i18n";
import type { Account } from "../generated/wire";
import type { AccountStatus, Failure, LoginEvent, ToolInfo } from "../shell/services/accounts";
import { asTestResult, rejectedTest, testSeconds, type TestResult } from "../onboarding/guide";

export const MANUAL_INSTALL_POLL_MS = 2500;
export const SIGN_IN_PROMPT_MS = 900;

export type RowState = "idle" | "running" | "ok" | "fail";

export interface Row {
  state: RowState;
  text: string;
  percent?: number | null;
  waiting?: boolean;
  askCode?: boolean;
  said?: { n: number; message: string } | null;
  setup?: boolean;
  failure?: Failure;
}

export type Rows = [Row, Row, Row];

export interface ChecklistCalls {
  status: (account: Account) => Promise<AccountStatus>;
  install: (account: Account, onPercent: (percent: number | null) => void) => Promise<unknown>;
  login: (account: Account, onEvent: (event: LoginEvent) => void) => Promise<unknown>;
  loginCancel: () => void;
  test: (provider: string) => Promise<unknown>;
  packaged: () => Promise<boolean>;
  sleep: (ms: number) => Promise<void>;
  setTimer: (run: () => void, ms: number) => () => void;
}

export function rowTitles(tool: ToolInfo, language: string): [string, string, string] {
  return [
    pickText(language, `${tool.tool} trên máy`, `このPCの ${tool.tool}`),
    pickText(language, `Tài khoản ${tool.name}`, `${tool.name} アカウント`),
    pickText(language, "Dịch thử", "テスト翻訳"),
  ];
}

export function startingRows(tool: ToolInfo, language: string): Rows {
  return [
    { state: "running", text: pickText(language, `Đang tìm ${tool.tool}…`, `${tool.tool} を探しています…`) },
    { state: "idle", text: pickText(language, "Chờ bước trên", "前の手順を待っています") },
    { state: "idle", text: pickText(language, "Tự chạy sau khi đăng nhập", "ログイン後に自動で実行します") },
  ];
}

export function testMessage(result: TestResult, tool: ToolInfo, language: string): string {
  const name = tool.name;
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  switch (result.errorKind) {
    case "rate_limited":
      return t(`Đã hết hạn mức gói ${name}. Thử lại sau khi hạn mức được làm mới.`, `${name} プランの利用枠を使い切りました。リセット後にもう一度お試しください。`);
    case "network":
      return t("Không kết nối được. Kiểm tra mạng, VPN hoặc proxy của công ty.", "接続できません。ネットワーク、VPN、社内プロキシを確認してください。");
    case "timeout":
      return t(`${name} không trả lời. Kiểm tra mạng rồi thử lại.`, `${name} から応答がありません。ネットワークを確認してから、もう一度お試しください。`);
    case "not_logged_in":
      return t(
        `Tài khoản ${name} chưa dùng được. Gói miễn phí có thể không dùng được ở đây; cần gói trả phí.`,
        `${name} アカウントが使えません。無料プランでは使えない場合があり、有料プランが必要です。`,
      );
    case "not_installed":
      return t("Không chạy được công cụ của hãng.", "提供元のツールを起動できません。");
    default:
      return result.error || t("Không dịch được", "翻訳できませんでした");
  }
}

const NOT_INSTALLED: AccountStatus = { installed: false, version: null, loggedIn: null };

/**
 * What the checklists' runs share: the rows of one run, handed to `onRows` on every change; `onReady` hears
 * false when a row fails; a stopped run is dead (later answers change no row) and cancels its sign-in.
 */
export abstract class RowsRun {
  private rows: Rows;
  private dead = false;

  protected constructor(
    protected readonly language: string,
    startRows: Rows,
    private readonly onRows: (rows: Rows) => void,
    protected readonly onReady: (ready: boolean) => void,
    private readonly cancelSignIn: () => void,
  ) {
    this.rows = startRows;
  }

  protected t(vi: string, ja: string): string {
    return pickText(this.language, vi, ja);
  }

  protected showRows(): void {
    this.onRows(this.rows);
  }

  protected set(index: 0 | 1 | 2, row: Row): void {
    if (!this.alive) return;
    const next = [...this.rows] as Rows;
    next[index] = row;
    this.rows = next;
    this.onRows(next);
  }

  protected fail(index: 0 | 1 | 2, row: Partial<Row> & { text: string }): void {
    this.set(index, { ...row, state: "fail" });
    if (!this.dead) this.onReady(false);
  }

  /** Ends the run: later answers change nothing, and a sign-in in progress is cancelled. */
  stop(): void {
    if (!this.alive) return;
    this.dead = true;
    this.cancelSignIn();
  }

  get alive(): boolean {
    return !this.dead;
  }
}

/**
 * One run of the checklist. `onRows` receives every new row list; `onReady` hears true when the test works
 * and false when a row fails; `onSuccess` runs first on success (the host makes the tool its default).
 */
export class ChecklistRun extends RowsRun {
  constructor(
    private readonly account: Account,
    private readonly tool: ToolInfo,
    language: string,
    private readonly calls: ChecklistCalls,
    onRows: (rows: Rows) => void,
    onReady: (ready: boolean) => void,
    private readonly onSuccess: () => void,
  ) {
    super(language, startingRows(tool, language), onRows, onReady, () => calls.loginCancel());
  }

  private async status(): Promise<AccountStatus> {
    return this.calls.status(this.account).catch(() => NOT_INSTALLED);
  }

  async start(): Promise<void> {
    this.showRows();
    const { tool } = this;
    let status = await this.status();
    let installedNow = false;
    if (!this.alive) return;
    if (!status.installed) {
      if (await this.calls.packaged()) {
        this.set(0, {
          state: "running",
          setup: true,
          text: this.t(
            `Máy chưa có ${tool.tool}. Cài bản chính hãng của ${tool.maker} theo trang hướng dẫn, app tự nhận ra khi cài xong.`,
            `${tool.tool} がありません。案内ページに沿って ${tool.maker} 公式版をインストールしてください。完了すると自動で続きます。`,
          ),
        });
        while (!status.installed) {
          await this.calls.sleep(MANUAL_INSTALL_POLL_MS);
          if (!this.alive) return;
          status = await this.calls.status(this.account).catch(() => status);
        }
      } else {
        const text = this.t(
          `Máy chưa có ${tool.tool}, đang tự tải và cài bản chính hãng…`,
          `${tool.tool} がないため、公式版をダウンロードしてインストールしています…`,
        );
        this.set(0, { state: "running", text, percent: null });
        try {
          await this.calls.install(this.account, (percent) => this.set(0, { state: "running", text, percent }));
        } catch (error) {
          const message = String(error);
          this.fail(0, {
            state: "fail",
            text: this.t(`Không cài được ${tool.tool}: ${message}`, `${tool.tool} をインストールできませんでした: ${message}`),
            failure: { stage: "install_tool", kind: "install", message },
          });
          return;
        }
        if (!this.alive) return;
        status = await this.status();
        if (!status.installed) {
          this.fail(0, {
            state: "fail",
            text: this.t(`Đã cài nhưng chưa chạy được ${tool.tool}.`, `${tool.tool} をインストールしましたが、起動できません。`),
          });
          return;
        }
        installedNow = true;
      }
    }
    if (!this.alive) return;
    const version = status.version ?? "";
    this.set(0, {
      state: "ok",
      text: installedNow
        ? this.t(`Đã cài ${tool.tool} ${version}, bản chính hãng của ${tool.maker}`, `${tool.maker} 公式の ${tool.tool} ${version} をインストールしました`)
        : this.t(`Đã có ${tool.tool} ${version} trên máy`, `このPCに ${tool.tool} ${version} があります`),
    });
    let signedIn = false;
    if (status.loggedIn !== true) {
      if (!(await this.signIn())) return;
      signedIn = true;
    } else {
      this.set(1, { state: "running", text: this.t("Đang kiểm tra đăng nhập…", "ログインを確認しています…") });
    }
    await this.testLoop(signedIn);
  }

  private signedInRow(): Row {
    return {
      state: "ok",
      text: this.t(`Đã đăng nhập bằng tài khoản ${this.tool.name} của bạn`, `ご自身の ${this.tool.name} アカウントでログインしています`),
    };
  }

  private async testLoop(signedIn: boolean): Promise<void> {
    for (;;) {
      this.set(2, { state: "running", text: this.t("Đang tự dịch thử một câu…", "テスト翻訳をしています…") });
      const result = await this.calls.test(this.tool.provider).then(asTestResult, rejectedTest);
      if (!this.alive) return;
      if (result.ok) {
        const s = testSeconds(result, this.language);
        this.set(1, this.signedInRow());
        this.set(2, {
          state: "ok",
          text: this.t(`Dịch thử thành công, chữ đầu tiên sau ${s} giây. Bạn đã sẵn sàng.`, `テスト翻訳に成功しました（最初の文字まで ${s} 秒）。準備完了です。`),
        });
        this.onSuccess();
        this.onReady(true);
        return;
      }
      if (result.errorKind === "not_logged_in" && !signedIn) {
        this.set(2, startingRows(this.tool, this.language)[2]);
        if (!(await this.signIn())) return;
        signedIn = true;
        continue;
      }
      this.set(1, this.signedInRow());
      this.fail(2, {
        state: "fail",
        text: testMessage(result, this.tool, this.language),
        failure: { stage: "onboarding_test", kind: result.errorKind || "cli", message: result.error ?? "" },
      });
      return;
    }
  }

  private async signIn(): Promise<boolean> {
    const { name } = this.tool;
    const waitingText = this.t(`Mời bạn đăng nhập ${name} trên trình duyệt vừa mở.`, `開いたブラウザで ${name} にログインしてください。`);
    this.set(1, { state: "running", text: this.t(`Chưa đăng nhập. Đang mở trang đăng nhập ${name}…`, `未ログインです。${name} のログインページを開いています…`) });
    let heard = false;
    let saidCount = 0;
    const stopTimer = this.calls.setTimer(() => {
      if (!heard) this.set(1, { state: "running", waiting: true, text: waitingText });
    }, SIGN_IN_PROMPT_MS);
    try {
      await this.calls.login(this.account, (event) => {
        heard = true;
        const said = event.kind === "said" ? { n: ++saidCount, message: event.message } : null;
        this.set(1, { state: "running", waiting: true, askCode: true, said, text: waitingText });
      });
    } catch (error) {
      stopTimer();
      const message = String(error);
      if (this.alive && message !== "cancelled") {
        this.fail(1, {
          state: "fail",
          text: this.t(`Chưa đăng nhập được: ${message}`, `ログインできませんでした: ${message}`),
          failure: { stage: "login", kind: "login", message },
        });
      }
      return false;
    }
    stopTimer();
    this.set(1, this.signedInRow());
    return this.alive;
  }
}
