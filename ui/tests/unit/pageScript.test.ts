// The bridge script the program injects into every view, run as the program builds it: the text is taken
// from the program's source, so this checks the copy that runs in the product.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

function sourceText(path: string): string {
  return readFileSync(resolve(repo, path), "utf8");
}

/** The script template and the name of the receive function, as the program's source holds them. */
function scriptTemplate(): { template: string; receiveName: string } {
  const source = sourceText("src/shell/gtk/page_script.cpp");
  const start = source.indexOf('R"JS(');
  const end = source.indexOf(')JS"', start);
  if (start < 0 || end < 0) throw new Error("no script text in page_script.cpp");
  const header = sourceText("src/shell/gtk/page_script.h");
  const receiveName = /kReceiveFunction\s*=\s*"([^"]+)"/.exec(header)?.[1];
  if (!receiveName) throw new Error("no receive function name in page_script.h");
  return { template: source.slice(start + 5, end), receiveName };
}

interface InjectedBridge {
  label: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (record: { event: string; payload: unknown }) => void): Promise<() => void>;
  Channel: new (onmessage: (message: unknown) => void) => object;
}

interface View {
  bridge: InjectedBridge | undefined;
  posted: { token: string; call: { id: number; cmd: string; args: Record<string, unknown> } }[];
  receive(message: unknown): void;
}

/** Runs the script in a stand-in view window as the program would put it there. */
function runScript(label: string, token: string, { protocol = "tolvenmarch:", topFrame = true } = {}): View {
  const { template, receiveName } = scriptTemplate();
  const script = template
    .replaceAll("{label}", JSON.stringify(label))
    .replaceAll("{token}", JSON.stringify(token))
    .replaceAll("{receive}", receiveName);
  const posted: View["posted"] = [];
  const view: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        tolvenmarch: {
          postMessage(text: string) {
            const cut = text.indexOf("\n");
            posted.push({ token: text.slice(0, cut), call: JSON.parse(text.slice(cut + 1)) });
          },
        },
      },
    },
  };
  view.top = topFrame ? view : {};
  new Function("window", "location", script)(view, { protocol });
  return {
    bridge: view.__TOLVENMARCH__ as InjectedBridge | undefined,
    posted,
    receive: (message) => (view[receiveName] as (text: string) => void)(JSON.stringify(message)),
  };
}

describe("the injected bridge script", () => {
  it("hands channel messages over once each and in order, however the program's messages arrive", () => {
    const view = runScript("popup", "secret-token");
    const bridge = view.bridge!;
    const seen: unknown[] = [];
    const other: unknown[] = [];
    const channel = new bridge.Channel((message) => seen.push(message));
    new bridge.Channel((message) => other.push(message));
    void bridge.invoke("translate", { requestId: 7, onEvent: channel });
    expect(view.posted).toEqual([
      { token: "secret-token", call: { id: 1, cmd: "translate", args: { requestId: 7, onEvent: { channel: 1 } } } },
    ]);
    for (const seq of [2, 0, 3, 1, 1, 0]) view.receive({ channel: 1, seq, message: { seq } });
    view.receive({ channel: 2, seq: 0, message: "other" });
    view.receive({ channel: 9, seq: 0, message: "nobody's" });
    expect(seen).toEqual([{ seq: 0 }, { seq: 1 }, { seq: 2 }, { seq: 3 }]);
    expect(other).toEqual(["other"]);
  });

  it("keeps a message that comes before its turn until the gap is filled", () => {
    const view = runScript("popup", "t");
    const seen: unknown[] = [];
    new view.bridge!.Channel((message) => seen.push(message));
    view.receive({ channel: 1, seq: 1, message: "b" });
    expect(seen).toEqual([]);
    view.receive({ channel: 1, seq: 0, message: "a" });
    expect(seen).toEqual(["a", "b"]);
  });

  it("answers calls by id and passes events to listeners until they unsubscribe", async () => {
    const view = runScript("main", "t");
    const bridge = view.bridge!;
    const first = bridge.invoke("settings_get");
    const second = bridge.invoke("settings_set", { value: {} });
    view.receive({ id: 2, ok: false, error: "disk full" });
    view.receive({ id: 1, ok: true, value: { theme: "dark" } });
    await expect(first).resolves.toEqual({ theme: "dark" });
    await expect(second).rejects.toBe("disk full");
    const payloads: unknown[] = [];
    const stop = await bridge.listen("settings:changed", (record) => payloads.push(record.payload));
    view.receive({ event: "settings:changed", payload: 1 });
    stop();
    view.receive({ event: "settings:changed", payload: 2 });
    expect(payloads).toEqual([1]);
    expect(bridge.label).toBe("main");
  });

  it("tells the program which events the page listens for, once per name", async () => {
    const view = runScript("subtitles", "t");
    const bridge = view.bridge!;
    const told = () => view.posted.filter((p) => p.call.cmd === "shell:listen").map((p) => p.call.args);
    const seen: unknown[] = [];
    const first = await bridge.listen("meeting", (record) => seen.push(["a", record.payload]));
    const second = await bridge.listen("meeting", (record) => seen.push(["b", record.payload]));
    expect(told()).toEqual([{ event: "meeting", on: true }]);
    view.receive({ event: "meeting", payload: 1 });
    first();
    first();
    expect(told()).toEqual([{ event: "meeting", on: true }]);
    second();
    expect(told()).toEqual([
      { event: "meeting", on: true },
      { event: "meeting", on: false },
    ]);
    await bridge.listen("meeting", () => {});
    expect(told().at(-1)).toEqual({ event: "meeting", on: true });
    expect(seen).toEqual([
      ["a", 1],
      ["b", 1],
    ]);
    expect(new Set(view.posted.map((p) => p.call.id)).size).toBe(view.posted.length);
  });

  it("gives no bridge to frames or to pages of another scheme", () => {
    expect(runScript("main", "t", { topFrame: false }).bridge).toBeUndefined();
    expect(runScript("main", "t", { protocol: "https:" }).bridge).toBeUndefined();
  });
});
