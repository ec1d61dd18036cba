// The streaming translate client: one request id and one channel per run; returns the cancel function.
import type { Bridge } from "./bridge";
import { errorText } from "./connection";
import type { StreamEvent, TranslateRequest } from "./wire";

type TranslateBridge = Pick<Bridge, "invoke" | "channel">;

// One request id asked for ahead per bridge: a run takes it and asks for the next one right after its
// `translate` call, so that call goes out at once, without waiting for a reply of the program.
interface SpareId {
  id: number | null;
  asked: Promise<number>;
}
const spareIds = new WeakMap<TranslateBridge, SpareId>();

/** Asks for the next run's request id now, unless one is in hand or asked for. */
export function prepareRequestId(bridge: TranslateBridge): void {
  if (spareIds.has(bridge)) return;
  const spare: SpareId = { id: null, asked: bridge.invoke<number>("next_request_id") };
  spare.asked.then(
    (id) => {
      spare.id = id;
    },
    () => {},
  );
  spareIds.set(bridge, spare);
}

// The id asked for ahead, or a new one when there is none or asking for it failed.
async function requestId(bridge: TranslateBridge, spare: SpareId | undefined): Promise<number> {
  if (spare) {
    try {
      return await spare.asked;
    } catch {
      // asked again below
    }
  }
  return bridge.invoke<number>("next_request_id");
}

function send(
  bridge: TranslateBridge,
  requestId: number,
  request: TranslateRequest,
  onEvent: (event: StreamEvent) => void,
): () => void {
  const channel = bridge.channel<StreamEvent>(onEvent);
  bridge.invoke("translate", { requestId, request, onEvent: channel }).catch((error: unknown) => {
    onEvent({ type: "error", kind: "cli", message: errorText(error) });
  });
  prepareRequestId(bridge);
  return () => {
    bridge.invoke("cancel_translation", { requestId }).catch(() => {});
  };
}

export function startTranslationWith(
  bridge: TranslateBridge,
  request: TranslateRequest,
  onEvent: (event: StreamEvent) => void,
): Promise<() => void> {
  const spare = spareIds.get(bridge);
  spareIds.delete(bridge);
  // With the id in hand the call goes out now, before anything else the page does in this turn.
  if (spare?.id != null) return Promise.resolve(send(bridge, spare.id, request, onEvent));
  return requestId(bridge, spare).then((id) => send(bridge, id, request, onEvent));
}
