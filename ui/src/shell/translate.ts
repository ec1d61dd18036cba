// The streaming translate client: one request id and one channel per run; returns the cancel function.
import type { Bridge } from "./bridge";
import { errorText } from "./connection";
import type { StreamEvent, TranslateRequest } from "./wire";

type TranslateBridge = Pick<Bridge, "invoke" | "channel">;

// One request id asked for ahead per bridge: a run takes it and asks for the next one right after its
// `translate` call, so that call goes out without waiting for a reply of the program.
const spareIds = new WeakMap<TranslateBridge, Promise<number>>();

function askRequestId(bridge: TranslateBridge): Promise<number> {
  const asked = bridge.invoke<number>("next_request_id");
  asked.catch(() => {});
  return asked;
}

/** Asks for the next run's request id now, unless one is in hand. */
export function prepareRequestId(bridge: TranslateBridge): void {
  if (!spareIds.has(bridge)) spareIds.set(bridge, askRequestId(bridge));
}

// The id in hand, or a new one when there is none or asking for it failed.
async function takeRequestId(bridge: TranslateBridge): Promise<number> {
  const spare = spareIds.get(bridge);
  spareIds.delete(bridge);
  if (spare) {
    try {
      return await spare;
    } catch {
      // asked again below
    }
  }
  return bridge.invoke<number>("next_request_id");
}

export async function startTranslationWith(
  bridge: TranslateBridge,
  request: TranslateRequest,
  onEvent: (event: StreamEvent) => void,
): Promise<() => void> {
  const requestId = await takeRequestId(bridge);
  const channel = bridge.channel<StreamEvent>(onEvent);
  bridge.invoke("translate", { requestId, request, onEvent: channel }).catch((error: unknown) => {
    onEvent({ type: "error", kind: "cli", message: errorText(error) });
  });
  prepareRequestId(bridge);
  return () => {
    bridge.invoke("cancel_translation", { requestId }).catch(() => {});
  };
}
