// A stand-in for the program behind the WebKit message handler: it records what the page sends and
// answers with scripted replies, events and channel messages through the injected bridge object.
import { vi } from "vitest";

export type Handler = (args: Record<string, unknown>) => unknown;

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

/** Installs a window that looks like a program window labelled `label`, then loads the page modules fresh. */
export function installFakeProgram(label = "main", autoReply = true): FakeProgram {
  const injected: { label: string; receive?: (message: unknown) => void } = { label };
  const program: FakeProgram = {
    sent: [],
    handlers: new Map(),
    on(cmd, handler) {
      this.handlers.set(cmd, handler);
    },
    event(name, payload) {
      injected.receive?.({ event: name, payload });
    },
    channel(id, seq, message) {
      injected.receive?.({ channel: id, seq, message });
    },
    reply(id, ok, valueOrError) {
      injected.receive?.(ok ? { id, ok, value: valueOrError } : { id, ok, error: valueOrError });
    },
    calls(cmd) {
      return this.sent.filter((m) => m.cmd === cmd).map((m) => m.args as Record<string, unknown>);
    },
  };
  const fakeWindow = {
    __TOLVENMARCH__: injected,
    webkit: {
      messageHandlers: {
        tolvenmarch: {
          postMessage(text: string) {
            const message = JSON.parse(text) as Record<string, unknown>;
            program.sent.push(message);
            if (!autoReply || typeof message.cmd !== "string") return;
            const handler = program.handlers.get(message.cmd);
            queueMicrotask(() => {
              if (!handler) return program.reply(message.id as number, false, `Command ${message.cmd} not found`);
              try {
                program.reply(message.id as number, true, handler(message.args as Record<string, unknown>));
              } catch (error) {
                program.reply(message.id as number, false, error);
              }
            });
          },
        },
      },
    },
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
