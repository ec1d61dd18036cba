// The prototype's command-line accounts: canned answers after short delays.
import type { AccountStatus, AppInfo, LoginEvent } from "../shell/services/accounts";
import { mockScenario } from "./scenarios";

function later<T>(value: T, ms = 400): Promise<T> {
  return new Promise((resolve) => setTimeout(() => resolve(value), ms));
}

export class MockAccounts {

  /** Claude Code shows as not installed while the scenario `no_claude` is picked. */
  status(account: string): Promise<AccountStatus> {
    if (account === "claude" && mockScenario() === "no_claude") return later({ installed: false, version: null, loggedIn: false });
    return later({ installed: true, version: account === "codex" ? "0.40.0" : "2.1.0", loggedIn: true });
  }

  async install(onPercent: (percent: number | null) => void): Promise<void> {
    for (const percent of [null, 30, 70, 100]) {
      onPercent(percent);
      await later(null, 300);
    }
  }

  async login(onEvent: (event: LoginEvent) => void): Promise<void> {
    await later(null, 600);
    onEvent({ kind: "code" });
    await later(null, 1500);
  }

  loginCode(_code: string): Promise<void> {
    return later(undefined);
  }

  appInfo(): Promise<AppInfo> {
    return later({ app: "0.0.0", channel: "stable", os: "prototype", claude: "2.1.296 (Claude Code)", codex: null }, 50);
  }

  sendReport(): Promise<string> {
    return later("R7K2QX", 700);
  }
}

let shared: MockAccounts | null = null;

export function mockAccounts(): MockAccounts {
  if (!shared) shared = new MockAccounts();
  return shared;
}
