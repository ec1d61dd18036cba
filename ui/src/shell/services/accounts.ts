// The command-line accounts as the pages reach them (status, install, sign-in and its code, help pages),
// whether the program runs as a Store package, and the problem details and reports of a failed step.
// Outside the program canned answers of the prototype come instead; they are loaded only then.
import { inDesktopApp, invoke, loadPlatformInfo, makeChannel, useSharedAnswer } from "../desktop";
import type { Platform } from "../platform";
import type { Account, HelpPage, Stage } from "../../generated/wire";
import type { MockAccounts } from "../../prototype/mockAccounts";

export interface ToolInfo {
  tool: string;
  name: string;
  maker: string;
  provider: string;
  helpPage: HelpPage;
}

export const TOOLS: Record<Account, ToolInfo> = {
  claude: { tool: "Claude Code", name: "Claude", maker: "Anthropic", provider: "claude", helpPage: "claude_code" },
  codex: { tool: "Codex", name: "ChatGPT", maker: "OpenAI", provider: "codex", helpPage: "codex_cli" },
};

export interface AccountStatus {
  installed: boolean;
  version: string | null;
  loggedIn: boolean | null;
}

export type LoginEvent = { kind: "code" } | { kind: "said"; message: string };

export interface AppInfo {
  app: string;
  channel: string;
  os: string;
  claude: string | null;
  codex: string | null;
}

export interface Failure {
  stage: Stage | string;
  kind: string;
  message: string;
}

function withMock<T>(use: (accounts: MockAccounts) => Promise<T>): Promise<T> {
  return import("../../prototype/mockAccounts").then(({ mockAccounts }) => use(mockAccounts()));
}

export function accountStatus(account: Account): Promise<AccountStatus> {
  return inDesktopApp ? invoke("account_status", { account }) : withMock((mock) => mock.status(account));
}

export function accountInstall(account: Account, onPercent: (percent: number | null) => void): Promise<unknown> {
  if (!inDesktopApp) return withMock((mock) => mock.install(onPercent));
  const onProgress = makeChannel<{ percent: number | null }>((message) => onPercent(message?.percent ?? null));
  return invoke("account_install", { account, onProgress });
}

export function openHelpPage(account: Account): Promise<unknown> {
  return inDesktopApp ? invoke("open_help_page", { page: TOOLS[account].helpPage }) : Promise.resolve(null);
}

/** Resolves when the sign-in has ended well; the tool's messages reach `onEvent` meanwhile. */
export function accountLogin(account: Account, onEvent: (event: LoginEvent) => void): Promise<unknown> {
  if (!inDesktopApp) return withMock((mock) => mock.login(onEvent));
  return invoke("account_login", { account, onEvent: makeChannel<LoginEvent>(onEvent) });
}

export function accountLoginCode(code: string): Promise<unknown> {
  return inDesktopApp ? invoke("account_login_code", { code }) : withMock((mock) => mock.loginCode(code));
}

export function accountLoginOpen(): Promise<unknown> {
  return inDesktopApp ? invoke("account_login_open") : Promise.resolve(null);
}

export function accountLoginCancel(): void {
  if (inDesktopApp) invoke("account_login_cancel").catch(() => {});
}

let packaged: Promise<boolean> | null = null;

/** Whether the program runs as a Store package; asked once per page, a failed call counts as false. */
export function isPackaged(): Promise<boolean> {
  if (!packaged) {
    packaged = inDesktopApp ? invoke<boolean>("app_packaged").then((answer) => answer === true, () => false) : Promise.resolve(false);
  }
  return packaged;
}

export function useIsPackaged(): boolean {
  return useSharedAnswer(isPackaged, false);
}

export function telemetryOnboarding(step: string, choice: string | null = null): void {
  if (inDesktopApp) invoke("telemetry_onboarding", { step, choice }).catch(() => {});
}

/** This installation's install id, or null when none is known; the prototype has none. */
export async function loadInstallId(): Promise<string | null> {
  if (!inDesktopApp) return null;
  return invoke<string | null>("telemetry_install_id");
}

/** The lines a user copies about a failed step; the system version is named "Windows …" only there. */
export function problemDetailsText(info: AppInfo, failure: Failure, os: Platform): string {
  const channel = info.channel && info.channel !== "stable" ? ` (${info.channel})` : "";
  const system = os === "windows" ? `Windows ${info.os}` : info.os;
  return [
    `Tolvenmarch ${info.app}${channel}, ${system}`,
    info.claude ? `Claude Code: ${info.claude}` : "",
    info.codex ? `Codex: ${info.codex}` : "",
    `${failure.stage}: ${failure.kind}`,
    failure.message.trim(),
  ]
    .filter((line) => line !== "")
    .join("\n");
}

export async function problemDetails(failure: Failure): Promise<string> {
  const info = inDesktopApp ? await invoke<AppInfo>("app_info") : await withMock((mock) => mock.appInfo());
  return problemDetailsText(info, failure, (await loadPlatformInfo()).os);
}

/** Sends a problem report; resolves with its id. */
export function sendReport(failure: Failure): Promise<string> {
  if (!inDesktopApp) return withMock((mock) => mock.sendReport());
  return invoke<string>("report_send", { stage: failure.stage, kind: failure.kind, message: failure.message });
}
