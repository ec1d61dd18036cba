import { describe, expect, it } from "vitest";
import {
  backTarget,
  barPercent,
  cloudSignInFailure,
  cloudTestFailure,
  monthDuration,
  offersContinue,
  planFootnote,
  testSeconds,
  usageMeters,
  type Screen,
} from "../../src/onboarding/guide";
import { FREE_PLAN } from "../../src/shell/services/cloud";
import type { CloudAccount } from "../../src/shell/cloudRecords";

describe("guide screens", () => {
  it.each<[Screen, Screen | null, boolean]>([
    ["choose", null, false],
    ["apikey", "choose", true],
    ["account", "choose", false],
    ["claude", "account", true],
    ["codex", "account", true],
    ["ready", null, false],
  ])("%s: back leads to %s, continue offered %s", (screen, back, next) => {
    expect(backTarget(screen)).toBe(back);
    expect(offersContinue(screen)).toBe(next);
  });
});

describe("test results", () => {
  it("writes the first-token time, else the total, with the language's decimal mark", () => {
    expect(testSeconds({ ok: true, firstTokenMs: 1234, totalMs: 5000 }, "vi")).toBe("1,2");
    expect(testSeconds({ ok: true, firstTokenMs: 1234, totalMs: 5000 }, "ja")).toBe("1.2");
    expect(testSeconds({ ok: true, firstTokenMs: null, totalMs: 2960 }, "ja")).toBe("3.0");
  });

  it("words a failed cloud test by its kind, the daily limit by its own sentence", () => {
    expect(cloudTestFailure({ ok: false, errorKind: "daily_limit" }, "vi")).toMatch(/^Hôm nay đã dùng hết lượt dịch/);
    expect(cloudTestFailure({ ok: false, errorKind: "network", error: "refused" }, "ja")).toBe("接続できません: refused");
    expect(cloudTestFailure({ ok: false, errorKind: "network", error: null }, "vi")).toBe("Không kết nối được");
  });

  it("shows a rejected sign-in as an error and a cancelled one as nothing", () => {
    expect(cloudSignInFailure("cancelled", "vi")).toBeNull();
    expect(cloudSignInFailure("cloud sign-in is not available in this build", "vi")).toBe(
      "Chưa đăng nhập được: cloud sign-in is not available in this build",
    );
    expect(cloudSignInFailure(new Error("boom"), "ja")).toBe("ログインできませんでした: Error: boom");
  });
});

describe("free plan and meters", () => {
  it("mentions the monthly reset only with a monthly limit", () => {
    expect(planFootnote(FREE_PLAN, "vi")).toContain(", giới hạn tháng vào ngày 1");
    expect(planFootnote({ ...FREE_PLAN, monthlyListenMinutes: 0 }, "ja")).not.toContain("月の上限");
  });

  it.each([
    [17_820, "vi", "4 giờ 57 phút"],
    [17_820, "ja", "4 時間 57 分"],
    [3600 * 5 + 59, "vi", "5 giờ"],
    [3600 + 120, "ja", "1 時間 2 分"],
    [119, "vi", "1 phút"],
    [-30, "ja", "0 分"],
  ])("month duration of %d seconds in %s is %s", (seconds, language, text) => {
    expect(monthDuration(seconds, language)).toBe(text);
  });

  it("clamps bars to 0-100 and leaves an empty bar for a zero limit", () => {
    expect(barPercent(5, 0)).toBe(0);
    expect(barPercent(150, 100)).toBe(100);
    expect(barPercent(-3, 100)).toBe(0);
    expect(barPercent(25, 100)).toBe(25);
  });

  const account: CloudAccount = {
    email: "a@example.com",
    plan: "free",
    paidUntil: null,
    day: "2026-12-14",
    text: { used: 10, limit: 100, remaining: 90 },
    listen: {
      usedSeconds: 0,
      limitSeconds: 900,
      remainingSeconds: 599,
      month: { usedSeconds: 0, limitSeconds: 21600, remainingSeconds: 18000 },
    },
  };

  it("shows the listening meter only with meetings, minutes rounded down", () => {
    expect(usageMeters(account, false, "vi").listen).toBeNull();
    const meters = usageMeters(account, true, "vi");
    expect(meters.text.line).toBe("còn 90 / 100 lượt hôm nay");
    expect(meters.listen?.line).toBe("còn 9 / 15 phút hôm nay");
    expect(meters.listen?.foot).toBe("Tháng này còn 5 giờ / 6 giờ");
    expect(usageMeters(account, true, "ja").listen?.foot).toBe("今月はあと 5 時間 / 6 時間");
  });
});
