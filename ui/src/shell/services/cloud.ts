// The cloud account and plan, with the quota texts shown around them. Outside the program the prototype's
// mock account answers; it is loaded only then.
import { useEffect, useState } from "react";
import type { CloudAccount } from "../cloudRecords";
import { inDesktopApp, invoke } from "../desktop";
import type { MockCloud } from "../../prototype/mockCloud";

export type { CloudAccount };

function withMock<T>(use: (cloud: MockCloud) => T | Promise<T>): Promise<T> {
  return import("../../prototype/mockCloud").then(({ mockCloud }) => use(mockCloud()));
}

export interface CloudPlan {
  dailyTranslations: number;
  maxTextChars: number;
  dailyListenMinutes: number;
  monthlyListenMinutes: number;
  googleOnly: boolean;
  [key: string]: unknown;
}

export const FREE_PLAN: CloudPlan = {
  dailyTranslations: 100,
  maxTextChars: 2000,
  dailyListenMinutes: 15,
  monthlyListenMinutes: 360,
  googleOnly: true,
};

export const CLOUD_TEXT_LIMIT = 2000;

export type TextChooser = (vi: string, ja: string) => string;

export function useCloudSignedIn(): boolean {
  const [signedIn, setSignedIn] = useState(false);
  useEffect(() => {
    if (inDesktopApp) return;
    let gone = false;
    let stop: (() => void) | null = null;
    void withMock((cloud) => {
      if (gone) return;
      setSignedIn(cloud.account !== null);
      stop = cloud.subscribe(() => setSignedIn(cloud.account !== null));
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  return signedIn;
}

export function cloudLogin(via?: string | null): Promise<unknown> {
  return inDesktopApp ? invoke("cloud_login", { via: via ?? null }) : withMock((cloud) => cloud.signIn());
}

export function cloudLoginCancel(): void {
  if (inDesktopApp) invoke("cloud_login_cancel").catch(() => {});
}

export function cloudMe(): Promise<CloudAccount | null> {
  return inDesktopApp ? invoke<CloudAccount | null>("cloud_me") : withMock((cloud) => cloud.me());
}

export function cloudLogout(): Promise<unknown> {
  return inDesktopApp ? invoke("cloud_logout") : withMock((cloud) => cloud.signOut());
}

/** The free plan's figures; a failed call counts as no reply. */
export async function cloudPlan(): Promise<CloudPlan> {
  if (!inDesktopApp) return { ...FREE_PLAN };
  try {
    const reply = await invoke<{ free?: Partial<CloudPlan> } | null>("cloud_plan");
    return { ...FREE_PLAN, ...(reply?.free ?? {}) };
  } catch {
    return { ...FREE_PLAN };
  }
}

export function minutesText(minutes: number, t: TextChooser): string {
  return minutes % 60 === 0 ? `${minutes / 60}${t(" giờ", " 時間")}` : `${minutes}${t(" phút", " 分")}`;
}

export function listenMinutesLeft(account: CloudAccount): number {
  return Math.max(0, Math.floor(account.listen.remainingSeconds / 60));
}

export function usageText(account: CloudAccount, t: TextChooser): string {
  const translations = Math.max(0, account.text.remaining);
  const minutes = listenMinutesLeft(account);
  if (translations === 0 && minutes === 0) {
    return t("Đã dùng hết lượt của hôm nay.", "今日の利用分を使い切りました。");
  }
  return t(
    `Hôm nay còn ${translations} lượt dịch, ${minutes} phút phụ đề.`,
    `今日はあと翻訳 ${translations} 回、字幕 ${minutes} 分使えます。`,
  );
}

export function listenText(account: CloudAccount, t: TextChooser): string {
  const minutes = listenMinutesLeft(account);
  if (minutes === 0) return t("Đã dùng hết phút phụ đề của hôm nay.", "今日の字幕の時間を使い切りました。");
  return t(`Hôm nay còn ${minutes} phút phụ đề.`, `今日は字幕をあと ${minutes} 分使えます。`);
}
