import { describe, expect, it } from "vitest";
import { CloudChecklistRun, type CloudChecklistCalls } from "../../src/accounts/cloudChecklist";
import type { Rows } from "../../src/accounts/checklist";
import type { CloudAccount } from "../../src/shell/cloudRecords";

function account(remaining: number, listenSeconds = 900): CloudAccount {
  return {
    email: "an@example.com",
    plan: "free",
    paidUntil: null,
    day: "2026-12-14",
    text: { used: 100 - remaining, limit: 100, remaining },
    listen: {
      usedSeconds: 0,
      limitSeconds: 900,
      remainingSeconds: listenSeconds,
      month: { usedSeconds: 0, limitSeconds: 21600, remainingSeconds: 21600 },
    },
  };
}

interface Script {
  accounts: (CloudAccount | null | Error)[];
  login?: () => Promise<unknown>;
  tests?: unknown[];
  language?: string;
}

function runCloud(script: Script) {
  const seen: Rows[] = [];
  const ready: boolean[] = [];
  const calls = { me: 0, login: 0, cancel: 0, test: 0, success: 0 };
  const api: CloudChecklistCalls = {
    me: () => {
      const answer = script.accounts[Math.min(calls.me++, script.accounts.length - 1)];
      return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
    },
    login: () => {
      calls.login += 1;
      return script.login ? script.login() : Promise.resolve(null);
    },
    loginCancel: () => {
      calls.cancel += 1;
    },
    test: () => {
      calls.test += 1;
      const answer = (script.tests ?? []).shift();
      return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer);
    },
  };
  const run = new CloudChecklistRun(script.language ?? "vi", api, (rows) => seen.push(rows), (ok) => ready.push(ok), () => {
    calls.success += 1;
  });
  return { run, seen, ready, calls, last: () => seen[seen.length - 1] };
}

describe("cloud checklist", () => {
  it("starts with its three rows and runs a signed-in account to a successful test", async () => {
    const c = runCloud({ accounts: [account(42, 600)], tests: [{ ok: true, firstTokenMs: 1250 }] });
    await c.run.start();
    expect(c.seen[0].map((row) => [row.state, row.text])).toEqual([
      ["running", "Đang kiểm tra tài khoản Tolvenmarch…"],
      ["idle", "Hiện ra khi bạn đăng nhập"],
      ["idle", "Tự chạy sau khi đăng nhập"],
    ]);
    expect(c.last().map((row) => [row.state, row.text])).toEqual([
      ["ok", "Đã đăng nhập: an@example.com"],
      ["ok", "Hôm nay còn 42 lượt dịch, 10 phút phụ đề."],
      ["ok", "Dịch thử thành công, chữ đầu tiên sau 1,3 giây. Bạn đã sẵn sàng."],
    ]);
    expect(c.ready).toEqual([true]);
    expect(c.calls).toMatchObject({ login: 0, success: 1 });
  });

  it("shows the program's rejection of the sign-in as the row's error, not a blank", async () => {
    const c = runCloud({ accounts: [new Error("cloud_me is not available yet")], login: () => Promise.reject("cloud_login is not available yet") });
    await c.run.start();
    expect(c.seen.some((rows) => rows[0].waiting === true)).toBe(true);
    expect(c.last()[0]).toMatchObject({ state: "fail", text: "Chưa đăng nhập được: cloud_login is not available yet" });
    expect(c.ready).toEqual([false]);
    expect(c.calls.test).toBe(0);
  });

  it("ends quietly when the sign-in is cancelled, and fails when no account follows a sign-in", async () => {
    const cancelled = runCloud({ accounts: [null], login: () => Promise.reject("cancelled"), language: "ja" });
    await cancelled.run.start();
    expect(cancelled.last()[0]).toMatchObject({
      state: "running",
      waiting: true,
      text: "開いた Tolvenmarch のページでログインしてください（Google またはメール）。",
    });
    expect(cancelled.ready).toEqual([]);
    const nobody = runCloud({ accounts: [null, null] });
    await nobody.run.start();
    expect(nobody.last()[0]).toMatchObject({ state: "fail", text: "Chưa đăng nhập được, thử lại." });
  });

  it("fails the usage row when no translations are left, and words a daily limit or a bare failure", async () => {
    const spent = runCloud({ accounts: [account(0)] });
    await spent.run.start();
    expect(spent.last()[1].state).toBe("fail");
    expect(spent.last()[1].text).toMatch(/^Hôm nay đã dùng hết lượt dịch\. Ngày mai dịch tiếp được; /);
    expect(spent.calls.test).toBe(0);
    const limit = runCloud({ accounts: [account(5)], tests: [{ ok: false, errorKind: "daily_limit", error: "x" }] });
    await limit.run.start();
    expect(limit.last()[2].text).toBe("Hôm nay đã dùng hết lượt dịch. Ngày mai dịch tiếp được.");
    const rejected = runCloud({ accounts: [account(5)], tests: [new Error("ai_test is not available yet")] });
    await rejected.run.start();
    expect(rejected.last()[2]).toMatchObject({ state: "fail", text: "ai_test is not available yet" });
    const bare = runCloud({ accounts: [account(5)], tests: [{ ok: false }], language: "ja" });
    await bare.run.start();
    expect(bare.last()[2].text).toBe("翻訳できませんでした");
  });

  it("changes no row after it was stopped, and cancels the sign-in in progress", async () => {
    let finishLogin: (value: unknown) => void = () => {};
    const c = runCloud({ accounts: [null, account(5)], login: () => new Promise((done) => (finishLogin = done)), tests: [{ ok: true }] });
    const running = c.run.start();
    await Promise.resolve();
    await Promise.resolve();
    c.run.stop();
    const count = c.seen.length;
    finishLogin(null);
    await running;
    expect(c.seen.length).toBe(count);
    expect(c.calls.cancel).toBe(1);
    expect(c.ready).toEqual([]);
  });
});
