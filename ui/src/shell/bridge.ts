// The transport between a page and the program: one small module, so the wire can change in one place.
//
// Messages are JSON objects (the same protocol on every transport):
//   page → program: invoke {id, cmd, args}, page event {emit, payload}
//   program → page: reply {id, ok, value|error}, event {event, payload}, channel message {channel, seq, message}
// A channel passed as an argument travels as {"channel": k}.
//
// Transports:
//   - inside the program: the shell injects `window.__TOLVENMARCH__ = {label}` at document start, the page
//     posts JSON text to the WebKit script message handler `tolvenmarch`, and the program hands messages to
//     the page by calling `window.__TOLVENMARCH__.receive(message)`.
//   - the test bridge: a test sets `window.__TOLVENMARCH_TEST_BRIDGE__ = {url, token, label}` before the
//     page loads; the page then speaks the same protocol over that loopback WebSocket, first frame
//     {token, label}.

export type Incoming =
  | { id: number; ok: boolean; value?: unknown; error?: unknown }
  | { event: string; payload: unknown }
  | { channel: number; seq: number; message: unknown };

export interface Transport {
  label: string;
  send(message: object): void;
  /** Sets the one receiver of program messages. */
  onMessage(receive: (message: Incoming) => void): void;
}

interface InjectedBridge {
  label?: string;
  receive?: (message: Incoming | string) => void;
}

interface TestBridgeConfig {
  url: string;
  token: string;
  label: string;
}

interface BridgeWindow {
  __TOLVENMARCH__?: InjectedBridge;
  __TOLVENMARCH_TEST_BRIDGE__?: TestBridgeConfig;
  webkit?: { messageHandlers?: Record<string, { postMessage(text: string): void } | undefined> };
}

function parseIncoming(raw: Incoming | string): Incoming | null {
  if (typeof raw !== "string") return raw;
  try {
    return JSON.parse(raw) as Incoming;
  } catch {
    return null;
  }
}

function webkitTransport(win: BridgeWindow, injected: InjectedBridge): Transport {
  return {
    label: typeof injected.label === "string" ? injected.label : "main",
    send(message) {
      win.webkit?.messageHandlers?.tolvenmarch?.postMessage(JSON.stringify(message));
    },
    onMessage(receive) {
      injected.receive = (raw) => {
        const message = parseIncoming(raw);
        if (message) receive(message);
      };
    },
  };
}

function testBridgeTransport(config: TestBridgeConfig): Transport {
  const socket = new WebSocket(config.url);
  const pending: string[] = [];
  let open = false;
  let receive: ((message: Incoming) => void) | null = null;
  socket.addEventListener("open", () => {
    socket.send(JSON.stringify({ token: config.token, label: config.label }));
    open = true;
    for (const text of pending.splice(0)) socket.send(text);
  });
  socket.addEventListener("message", (event) => {
    const message = parseIncoming(String(event.data));
    if (message && receive) receive(message);
  });
  return {
    label: config.label,
    send(message) {
      const text = JSON.stringify(message);
      if (open) socket.send(text);
      else pending.push(text);
    },
    onMessage(callback) {
      receive = callback;
    },
  };
}

/** The transport of this page, or null when the page runs outside the program (prototype mode). */
export function findTransport(win: unknown): Transport | null {
  if (!win || typeof win !== "object") return null;
  const bridgeWindow = win as BridgeWindow;
  const testConfig = bridgeWindow.__TOLVENMARCH_TEST_BRIDGE__;
  if (testConfig && typeof testConfig.url === "string") return testBridgeTransport(testConfig);
  const injected = bridgeWindow.__TOLVENMARCH__;
  if (injected && typeof injected === "object") return webkitTransport(bridgeWindow, injected);
  return null;
}
