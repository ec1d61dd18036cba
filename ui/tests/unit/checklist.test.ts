import { describe, expect, it } from "vitest";
import { ChecklistRun, type ChecklistCalls, type Rows } from "../../src/accounts/checklist";
import { TOOLS, type AccountStatus, type LoginEvent } from "../../src/shell/services/accounts";

interface Script {
  statuses: (AccountStatus | Error)[];
  tests: unknown[];
  install?: (onPercent: (percent: number | null) => void) => Promise<unknown>;
  login?: (onEvent: (event: LoginEvent) => void) => Promise<unknown>;
  packaged?: boolean;
}

function runChecklist(script: Script) {
  const seen: Rows[] = [];
  const ready: boolean[] = [];
  const calls = { status: 0, login: 0, cancel: 0, sleeps: 0, success: 0 };
  const api: ChecklistCalls = {
    status: () => {
      const answer = script.statuses[Math.min(calls.status++, script.statuses.length - 1)];
      return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
    },
    install: (_account, onPercent) => (script.install ? script.install(onPercent) : Promise.resolve(null)),
    login: (_account, onEvent) => {
      calls.login += 1;
      return script.login ? script.login(onEvent) : Promise.resolve(null);
    },
    loginCancel: () => {
      calls.cancel += 1;
    },
    test: () => {
      const answer = script.tests.shift();
      return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer);
    },
    packaged: () => Promise.resolve(script.packaged ?? false),
    sleep: () => {
      calls.sleeps += 1;
      return Promise.resolve();
    },
    setTimer: () => () => {},
  };
  const run = new ChecklistRun("claude", TOOLS.claude, "vi", api, (rows) => seen.push(rows), (ok) => ready.push(ok), () => {
    calls.success += 1;
  });
  return { run, seen, ready, calls, last: () => seen[seen.length - 1] };
}

const signedIn: AccountStatus = { installed: true, version: "2.1.0", loggedIn: true };
const signedOut: AccountStatus = { installed: true, version: "2.1.0", loggedIn: false };
const missing: AccountStatus = { installed: false, version: null, loggedIn: null };

describe("tool checklist", () => {
  it("runs a ready tool straight to the test, checking the sign-in meanwhile", async () => {
    const c = runChecklist({ statuses: [signedIn], tests: [{ ok: true, firstTokenMs: 700 }] });
    await c.run.start();
    expect(c.seen.some((rows) => rows[1].text === "Đang kiểm tra đăng nhập…")).toBe(true);
    expect(c.last().map((row) => row.state)).toEqual(["ok", "ok", "ok"]);
    expect(c.last()[0].text).toBe("Đã có Claude Code 2.1.0 trên máy");
    expect(c.last()[2].text).toBe("Dịch thử thành công, chữ đầu tiên sau 0,7 giây. Bạn đã sẵn sàng.");
    expect(c.ready).toEqual([true]);
    expect(c.calls.login).toBe(0);
    expect(c.calls.success).toBe(1);
  });

  it("signs in exactly once when the test says not signed in, then fails with that message", async () => {
    const notLoggedIn = { ok: false, errorKind: "not_logged_in", error: "no session" };
    const c = runChecklist({ statuses: [signedIn], tests: [notLoggedIn, notLoggedIn] });
    await c.run.start();
    expect(c.calls.login).toBe(1);
    expect(c.last()[2].state).toBe("fail");
    expect(c.last()[2].text).toMatch(/^Tài khoản Claude chưa dùng được/);
    expect(c.last()[2].failure).toEqual({ stage: "onboarding_test", kind: "not_logged_in", message: "no session" });
    expect(c.ready).toEqual([false]);
  });

  it("installs a missing tool with its progress and words the fresh install", async () => {
    const c = runChecklist({
      statuses: [missing, signedIn],
      tests: [{ ok: true, totalMs: 1500 }],
      install: async (onPercent) => {
        onPercent(null);
        onPercent(40);
        onPercent(100);
      },
    });
    await c.run.start();
    expect(c.seen.map((rows) => rows[0].percent).filter((p) => typeof p === "number")).toEqual([40, 100]);
    expect(c.last()[0].text).toBe("Đã cài Claude Code 2.1.0, bản chính hãng của Anthropic");
  });

  it("fails the first row with the install error and stops", async () => {
    const c = runChecklist({ statuses: [missing], tests: [], install: () => Promise.reject("download damaged") });
    await c.run.start();
    expect(c.last()[0]).toMatchObject({ state: "fail", text: "Không cài được Claude Code: download damaged" });
    expect(c.last()[0].failure).toEqual({ stage: "install_tool", kind: "install", message: "download damaged" });
    expect(c.last()[1].state).toBe("idle");
  });

  it("never downloads in the Store build and waits for a manual install", async () => {
    let installs = 0;
    const c = runChecklist({
      statuses: [missing, new Error("busy"), missing, signedIn],
      tests: [{ ok: true, firstTokenMs: 100 }],
      packaged: true,
      install: () => {
        installs += 1;
        return Promise.resolve(null);
      },
    });
    await c.run.start();
    expect(installs).toBe(0);
    expect(c.calls.sleeps).toBe(3);
    expect(c.seen.some((rows) => rows[0].setup === true)).toBe(true);
    expect(c.last()[2].state).toBe("ok");
  });

  it("leaves the sign-in row as it was when the sign-in is cancelled elsewhere", async () => {
    const c = runChecklist({ statuses: [signedOut], tests: [], login: () => Promise.reject("cancelled") });
    await c.run.start();
    expect(c.last()[1].state).toBe("running");
    expect(c.ready).toEqual([]);
  });

  it("numbers the tool's messages and asks for the code", async () => {
    const c = runChecklist({
      statuses: [signedOut],
      tests: [{ ok: true, firstTokenMs: 100 }],
      login: async (onEvent) => {
        onEvent({ kind: "said", message: "open this link" });
        onEvent({ kind: "code" });
        onEvent({ kind: "said", message: "again" });
      },
    });
    await c.run.start();
    const asks = c.seen.filter((rows) => rows[1].askCode).map((rows) => rows[1].said);
    expect(asks).toEqual([{ n: 1, message: "open this link" }, null, { n: 2, message: "again" }]);
  });

  it("changes no row once stopped, and cancels the sign-in", async () => {
    let finishLogin: () => void = () => {};
    const c = runChecklist({ statuses: [signedOut], tests: [{ ok: true }], login: () => new Promise((done) => (finishLogin = () => done(null))) });
    const running = c.run.start();
    await new Promise((done) => setTimeout(done, 0));
    c.run.stop();
    const count = c.seen.length;
    finishLogin();
    await running;
    expect(c.seen.length).toBe(count);
    expect(c.calls.cancel).toBe(1);
    expect(c.ready).toEqual([]);
  });
});
