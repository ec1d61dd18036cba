// The prototype's cloud account, started from the page address's `cloud` parameter.
import type { CloudAccount, ListenUsage } from "../shell/cloudRecords";
import type { AiErrorKind } from "../shell/wire";

export type CloudState = "signedout" | "signedin" | "minutes" | "limit";

function usage(used: number, limit: number, remaining: number): ListenUsage {
  return { usedSeconds: used, limitSeconds: limit, remainingSeconds: remaining };
}

export function mockAccount(state: CloudState, today: Date = new Date()): CloudAccount | null {
  if (state === "signedout") return null;
  const base = {
    email: "minh.nguyen@example.com",
    plan: "free",
    paidUntil: null,
    day: today.toISOString().slice(0, 10),
  };
  if (state === "minutes") {
    return {
      ...base,
      text: { used: 13, limit: 100, remaining: 87 },
      listen: { ...usage(870, 900, 30), month: usage(4470, 21600, 17130) },
    };
  }
  if (state === "limit") {
    return {
      ...base,
      text: { used: 100, limit: 100, remaining: 0 },
      listen: { ...usage(900, 900, 0), month: usage(4500, 21600, 17100) },
    };
  }
  return {
    ...base,
    text: { used: 13, limit: 100, remaining: 87 },
    listen: { ...usage(180, 900, 720), month: usage(3780, 21600, 17820) },
  };
}

export function cloudStateFrom(search: string): CloudState {
  const value = new URLSearchParams(search).get("cloud");
  return value === "signedin" || value === "limit" || value === "minutes" ? value : "signedout";
}

/** The mock account and its subscribers; every change notifies them. */
export class MockCloud {
  account: CloudAccount | null;
  private readonly subscribers = new Set<() => void>();

  constructor(private readonly startState: CloudState) {
    this.account = mockAccount(startState);
  }

  subscribe(subscriber: () => void): () => void {
    this.subscribers.add(subscriber);
    return () => {
      this.subscribers.delete(subscriber);
    };
  }

  signIn(): Promise<void> {
    return new Promise((resolve) =>
      setTimeout(() => {
        this.account = mockAccount(this.startState === "signedout" ? "signedin" : this.startState);
        this.notify();
        resolve();
      }, 1500),
    );
  }

  me(): Promise<CloudAccount | null> {
    return new Promise((resolve) => setTimeout(() => resolve(this.account), 300));
  }

  signOut(): Promise<void> {
    this.account = null;
    this.notify();
    return Promise.resolve();
  }

  private notify(): void {
    for (const subscriber of [...this.subscribers]) subscriber();
  }
}

let shared: MockCloud | null = null;

/** The page's mock account, created on first use. */
export function mockCloud(): MockCloud {
  if (!shared) shared = new MockCloud(cloudStateFrom(typeof location === "undefined" ? "" : location.search));
  return shared;
}

/** The prototype's check before a cloud request. */
export function cloudPrecheck(): AiErrorKind | null {
  const account = mockCloud().account;
  if (!account) return "not_logged_in";
  if (account.text.remaining <= 0) return "daily_limit";
  return null;
}

export function remainingListenSeconds(): number | null {
  return mockCloud().account?.listen.remainingSeconds ?? null;
}
