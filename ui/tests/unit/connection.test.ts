import { afterEach, describe, expect, it, vi } from "vitest";
import { connectionBridge, findBridge } from "../../src/shell/bridge";
import { Channel, Connection, type Incoming, type Transport } from "../../src/shell/connection";
import { prepareRequestId, startTranslationWith } from "../../src/shell/translate";
import type { StreamEvent } from "../../src/shell/wire";
import { flush, installFakeProgram } from "./fakeProgram";

function loopTransport() {
  const sent: Record<string, unknown>[] = [];
  let receive: (message: Incoming) => void = () => {};
  const transport: Transport = {
    label: "popup",
    send: (message) => sent.push(JSON.parse(JSON.stringify(message))),
    onMessage: (callback) => {
      receive = callback;
    },
  };
  return { transport, sent, deliver: (message: Incoming) => receive(message) };
}

describe("connection", () => {
  it("resolves with the reply's value and rejects with the error text", async () => {
    const { transport, sent, deliver } = loopTransport();
    const connection = new Connection(transport);
    const first = connection.invoke("next_request_id");
    const second = connection.invoke("settings_set", { value: { a: 1 } });
    expect(sent).toEqual([
      { id: 1, cmd: "next_request_id", args: {} },
      { id: 2, cmd: "settings_set", args: { value: { a: 1 } } },
    ]);
    deliver({ id: 2, ok: false, error: "missing field `value`" });
    deliver({ id: 1, ok: true, value: 7 });
    await expect(first).resolves.toBe(7);
    await expect(second).rejects.toBe("missing field `value`");
  });

  it("hands channel messages over once each and in order, however they arrive", async () => {
    const { transport, sent, deliver } = loopTransport();
    const connection = new Connection(transport);
    const channel = new Channel<string>();
    const got: string[] = [];
    channel.onmessage = (message) => got.push(message);
    const call = connection.invoke("translate", { requestId: 1, onEvent: channel });
    const channelId = (sent[0].args as { onEvent: { channel: number } }).onEvent.channel;
    deliver({ channel: channelId, seq: 2, message: "c" });
    deliver({ channel: channelId, seq: 0, message: "a" });
    deliver({ channel: channelId, seq: 0, message: "a again" });
    deliver({ channel: channelId, seq: 1, message: "b" });
    deliver({ channel: channelId + 1, seq: 3, message: "stranger" });
    deliver({ id: 1, ok: true, value: null });
    deliver({ channel: channelId, seq: 3, message: "after the reply" });
    await call;
    expect(got).toEqual(["a", "b", "c"]);
  });

  it("delivers events to every listener of the name until it unsubscribes", async () => {
    const { transport, deliver } = loopTransport();
    const connection = new Connection(transport);
    const seen: unknown[] = [];
    const stop = await connection.listen("settings:changed", (record) => seen.push(record.payload));
    await connection.listen("meeting", () => seen.push("wrong"));
    deliver({ event: "settings:changed", payload: { from: "tray" } });
    stop();
    deliver({ event: "settings:changed", payload: { from: "later" } });
    expect(seen).toEqual([{ from: "tray" }]);
  });

  it("sends page events to the program as the shell's emit call", () => {
    const { transport, sent } = loopTransport();
    connectionBridge(new Connection(transport)).emit("ui:open-tab", "settings:ai");
    expect(sent).toEqual([{ id: 1, cmd: "shell:emit", args: { event: "ui:open-tab", payload: "settings:ai" } }]);
  });

  it.each<[unknown, string]>([
    ["Claude Code is busy", "Claude Code is busy"],
    [{ code: 5 }, '{"code":5}'],
    [undefined, "null"],
  ])("turns the translate call's rejection %j into the text %s of one cli error event", async (rejection, text) => {
    const bridge = {
      invoke: (cmd: string) => (cmd === "next_request_id" ? Promise.resolve(1) : Promise.reject(rejection)),
      channel: () => ({}),
    } as unknown as Parameters<typeof startTranslationWith>[0];
    const events: StreamEvent[] = [];
    await startTranslationWith(bridge, { direction: "ja_vi", text: "確認", keigo: "formal" }, (event) => events.push(event));
    await flush();
    expect(events).toEqual([{ type: "error", kind: "cli", message: text }]);
  });

  it("sends the translate call with the request id asked for ahead, then asks for the next one", async () => {
    const calls: [string, unknown][] = [];
    let next = 7;
    const bridge = {
      invoke: (cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, args?.requestId]);
        return cmd === "next_request_id" ? Promise.resolve(next++) : new Promise(() => {});
      },
      channel: () => ({}),
    } as unknown as Parameters<typeof startTranslationWith>[0];
    prepareRequestId(bridge);
    prepareRequestId(bridge);
    await flush();
    expect(calls).toEqual([["next_request_id", undefined]]);
    calls.length = 0;
    const started = startTranslationWith(bridge, { direction: "ja_vi", text: "確認", keigo: "formal" }, () => {});
    // Sent in the same turn, before anything else the page does.
    expect(calls).toEqual([
      ["translate", 7],
      ["next_request_id", undefined],
    ]);
    await started;
    await flush();
    calls.length = 0;
    const cancel = await startTranslationWith(bridge, { direction: "ja_vi", text: "確認", keigo: "formal" }, () => {});
    cancel();
    expect(calls).toEqual([
      ["translate", 8],
      ["next_request_id", undefined],
      ["cancel_translation", 8],
    ]);
  });

  it("asks for a request id again when the one asked for ahead failed", async () => {
    let asked = 0;
    const sent: unknown[] = [];
    const bridge = {
      invoke: (cmd: string, args?: Record<string, unknown>) => {
        if (cmd === "next_request_id") return ++asked === 1 ? Promise.reject("no router yet") : Promise.resolve(asked);
        sent.push(args?.requestId);
        return new Promise(() => {});
      },
      channel: () => ({}),
    } as unknown as Parameters<typeof startTranslationWith>[0];
    prepareRequestId(bridge);
    await startTranslationWith(bridge, { direction: "ja_vi", text: "確認", keigo: "formal" }, () => {});
    expect(sent).toEqual([2]);
  });

  it("finds no bridge outside the program or on a window whose object cannot call", () => {
    expect(findBridge(undefined)).toBeNull();
    expect(findBridge({})).toBeNull();
    expect(findBridge({ __TOLVENMARCH__: { label: "main" } })).toBeNull();
  });
});

describe("page functions inside the program", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("knows it runs in a program window and reads the label and platform", async () => {
    installFakeProgram("quickbar");
    const desktop = await import("../../src/shell/desktop");
    expect(desktop.inDesktopApp).toBe(true);
    expect(desktop.windowLabel).toBe("quickbar");
    expect(desktop.platform).toBe("linux");
    expect(desktop.keyLabel("Win")).toBe("Super");
    expect(desktop.byPlatform("a", "b")).toBe("b");
  });

  it("turns a rejected translate call into one cli error event and cancels by request id", async () => {
    const program = installFakeProgram("popup");
    program.on("next_request_id", () => 41);
    program.on("translate", () => {
      throw "Claude Code is busy";
    });
    program.on("cancel_translation", () => null);
    const { startTranslation } = await import("../../src/shell/desktop");
    const events: unknown[] = [];
    const cancel = await startTranslation(
      { direction: "ja_vi", text: "確認", keigo: "formal" },
      (event) => events.push(event),
    );
    await flush();
    expect(events).toEqual([{ type: "error", kind: "cli", message: "Claude Code is busy" }]);
    expect(program.calls("translate")[0]).toMatchObject({ requestId: 41, onEvent: { channel: 1 } });
    cancel();
    await flush();
    expect(program.calls("cancel_translation")).toEqual([{ requestId: 41 }]);
  });

  it("streams channel messages of a translate run to the handler", async () => {
    const program = installFakeProgram("popup", false);
    const { startTranslation } = await import("../../src/shell/desktop");
    const events: unknown[] = [];
    const pending = startTranslation({ direction: "vi_ja", text: "chào", keigo: "polite" }, (e) => events.push(e));
    await flush();
    program.reply(1, true, 5);
    await pending;
    await flush();
    const translate = program.sent.find((m) => m.cmd === "translate")!;
    program.channel(1, 1, { type: "delta" });
    program.channel(1, 0, { type: "started", warm: true });
    program.reply(translate.id as number, true, null);
    expect(events).toEqual([{ type: "started", warm: true }, { type: "delta" }]);
  });

  it("shares one platform-info request and falls back when it fails", async () => {
    const program = installFakeProgram();
    let asked = 0;
    program.on("platform_info", () => {
      asked++;
      throw "no desktop";
    });
    const { loadPlatformInfo } = await import("../../src/shell/desktop");
    const [a, b] = await Promise.all([loadPlatformInfo(), loadPlatformInfo()]);
    expect(asked).toBe(1);
    expect(a).toEqual({ os: "linux", selectionTools: true, hotkeyOwner: null });
    expect(b).toBe(a);
  });

  it("counts ids from 1000 for the whole page", async () => {
    installFakeProgram();
    const { makeId } = await import("../../src/shell/desktop");
    expect([makeId("row"), makeId("row"), makeId("tab")]).toEqual(["row-1000", "row-1001", "tab-1002"]);
  });
});
