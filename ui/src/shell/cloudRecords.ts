// The cloud account record as the program reports it.

export interface ListenUsage {
  usedSeconds: number;
  limitSeconds: number;
  remainingSeconds: number;
}

export interface CloudAccount {
  email: string;
  plan: string;
  paidUntil: string | null;
  day: string;
  text: { used: number; limit: number; remaining: number };
  listen: ListenUsage & { month: ListenUsage };
}
