// How a page reaches the program: one small module, so the wire can change in one place.
//
// Inside the program the shell puts its bridge object on the window at document start:
//   window.__TOLVENMARCH__ = { label, invoke(cmd, args), listen(event, handler), emit(event, payload), Channel }
// (its own script speaks to the WebKit message handler). For tests, `window.__TOLVENMARCH_TEST_BRIDGE__ =
// {url, token, label}` set before the page loads makes the page speak the same protocol over the program's
// loopback test WebSocket instead: first frame {token, label}; invoke {id, cmd, args} → {id, ok, value|error};
// events {event, payload}; channel messages {channel, seq, message}; a channel argument travels as {channel: k}.
// Window calls and page events are commands of the shell ("shell:emit", "shell:start_resize_dragging", …).
import { Channel, Connection, type EventRecord, type Unlisten } from "./connection";

export interface Bridge {
  label: string;
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (record: EventRecord<T>) => void): Promise<Unlisten>;
  /** Sends an event to every program window. */
  emit(event: string, payload: unknown): Promise<unknown>;
  /** A channel object to pass as a command argument; its messages reach `onmessage` in order. */
  channel<T>(onmessage: (message: T) => void): unknown;
}

interface InjectedBridge {
  label: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (record: EventRecord) => void): Promise<Unlisten>;
  emit(event: string, payload: unknown): Promise<unknown>;
  Channel: new (onmessage: (message: unknown) => void) => object;
}

interface TestBridgeConfig {
  url: string;
  token: string;
  label: string;
}

interface BridgeWindow {
  __TOLVENMARCH__?: InjectedBridge;
  __TOLVENMARCH_TEST_BRIDGE__?: TestBridgeConfig;
}

function injectedBridge(injected: InjectedBridge): Bridge {
  return {
    label: typeof injected.label === "string" ? injected.label : "main",
    invoke: <T>(cmd: string, args: Record<string, unknown> = {}) => injected.invoke(cmd, args) as Promise<T>,
    listen: <T>(event: string, handler: (record: EventRecord<T>) => void) =>
      injected.listen(event, handler as (record: EventRecord) => void),
    emit: (event, payload) => injected.emit(event, payload),
    channel: <T>(onmessage: (message: T) => void) => new injected.Channel(onmessage as (message: unknown) => void),
  };
}

function testBridge(config: TestBridgeConfig): Bridge {
  const socket = new WebSocket(config.url);
  const pending: string[] = [];
  let open = false;
  const connection = new Connection({
    label: config.label,
    send(message) {
      const text = JSON.stringify(message);
      if (open) socket.send(text);
      else pending.push(text);
    },
    onMessage(receive) {
      socket.addEventListener("message", (event) => {
        try {
          receive(JSON.parse(String(event.data)));
        } catch {
          // Not JSON: nothing of ours.
        }
      });
    },
  });
  socket.addEventListener("open", () => {
    socket.send(JSON.stringify({ token: config.token, label: config.label }));
    open = true;
    for (const text of pending.splice(0)) socket.send(text);
  });
  return connectionBridge(connection);
}

export function connectionBridge(connection: Connection): Bridge {
  return {
    label: connection.label,
    invoke: (cmd, args) => connection.invoke(cmd, args),
    listen: (event, handler) => connection.listen(event, handler),
    emit: (event, payload) => connection.invoke("shell:emit", { event, payload: payload ?? null }),
    channel: <T>(onmessage: (message: T) => void) => new Channel<T>(onmessage),
  };
}

/** The bridge of this page, or null when the page runs outside the program (prototype mode). */
export function findBridge(win: unknown): Bridge | null {
  if (!win || typeof win !== "object") return null;
  const bridgeWindow = win as BridgeWindow;
  const testConfig = bridgeWindow.__TOLVENMARCH_TEST_BRIDGE__;
  if (testConfig && typeof testConfig.url === "string") return testBridge(testConfig);
  const injected = bridgeWindow.__TOLVENMARCH__;
  if (injected && typeof injected === "object" && typeof injected.invoke === "function") return injectedBridge(injected);
  return null;
}
