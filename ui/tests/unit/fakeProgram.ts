// A stand-in for the program behind the shell's bridge object: it records the calls the page makes and
// answers with scripted replies, events and channel messages.
import { vi } from "vitest";
import { Channel, Connection, type EventRecord, type Incoming } from "../../src/shell/connection";

export type Handler = (args: Record<string, unknown>) => unknown;

/** What a handler returns to leave its call unanswered (a call still streaming on its channel). */
export const NO_REPLY = Symbol("no reply");

export interface FakeProgram {
  sent: Record<string, unknown>[];
  handlers: Map<string, Handler>;
  /** Answers a command: the handler's value resolves, a thrown value rejects. */
  on(cmd: string, handler: Handler): void;
  event(name: string, payload: unknown): void;
  channel(id: number, seq: number, message: unknown): void;
  reply(id: number, ok: boolean, valueOrError: unknown): void;
  calls(cmd: string): Record<string, unknown>[];
}

/**
 * Installs a window that looks like a program window labelled `label` (the shell's bridge object on
 * `window.__TOLVENMARCH__`), then loads the page modules fresh. With `target` "dom" the bridge goes onto
 * the test's DOM window instead of a stand-in window.
 */
export function installFakeProgram(label = "main", autoReply = true, target: "stub" | "dom" = "stub"): FakeProgram {
  let deliver: (message: Incoming) => void = () => {};
  const program: FakeProgram = {
    sent: [],
    handlers: new Map(),
    on(cmd, handler) {
      this.handlers.set(cmd, handler);
    },
    event(name, payload) {
      deliver({ event: name, payload });
    },
    channel(id, seq, message) {
      deliver({ channel: id, seq, message });
    },
    reply(id, ok, valueOrError) {
      deliver(ok ? { id, ok, value: valueOrError } : { id, ok, error: valueOrError });
    },
    calls(cmd) {
      return this.sent.filter((m) => m.cmd === cmd).map((m) => m.args as Record<string, unknown>);
    },
  };
  const connection = new Connection({
    label,
    send(message) {
      const sent = JSON.parse(JSON.stringify(message)) as Record<string, unknown>;
      program.sent.push(sent);
      if (!autoReply) return;
      const handler = program.handlers.get(sent.cmd as string);
      queueMicrotask(() => {
        if (!handler) return program.reply(sent.id as number, false, `Command ${sent.cmd} not found`);
        try {
          const value = handler(sent.args as Record<string, unknown>);
          if (value !== NO_REPLY) program.reply(sent.id as number, true, value);
        } catch (error) {
          program.reply(sent.id as number, false, error);
        }
      });
    },
    onMessage(receive) {
      deliver = receive;
    },
  });
  const bridge = {
    label,
    invoke: (cmd: string, args?: Record<string, unknown>) => connection.invoke(cmd, args),
    listen: (event: string, handler: (record: EventRecord) => void) => connection.listen(event, handler),
    emit: (event: string, payload: unknown) => connection.invoke("shell:emit", { event, payload }),
    Channel,
  };
  if (target === "dom") {
    (window as unknown as { __TOLVENMARCH__?: unknown }).__TOLVENMARCH__ = bridge;
    vi.resetModules();
    return program;
  }
  const fakeWindow = {
    __TOLVENMARCH__: bridge,
    navigator: { userAgent: "Mozilla/5.0 (X11; Linux x86_64)", language: "vi-VN" },
    location: { search: "" },
    addEventListener() {},
    removeEventListener() {},
  };
  vi.stubGlobal("window", fakeWindow);
  vi.resetModules();
  return program;
}

export async function flush(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}
