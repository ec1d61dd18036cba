// The streaming translate client: one request id and one channel per run; returns the cancel function.
import type { Bridge } from "./bridge";
import { errorText } from "./connection";
import type { StreamEvent, TranslateRequest } from "./wire";

export async function startTranslationWith(
  bridge: Pick<Bridge, "invoke" | "channel">,
  request: TranslateRequest,
  onEvent: (event: StreamEvent) => void,
): Promise<() => void> {
  const requestId = await bridge.invoke<number>("next_request_id");
  const channel = bridge.channel<StreamEvent>(onEvent);
  bridge.invoke("translate", { requestId, request, onEvent: channel }).catch((error: unknown) => {
    onEvent({ type: "error", kind: "cli", message: errorText(error) });
  });
  return () => {
    bridge.invoke("cancel_translation", { requestId }).catch(() => {});
  };
}
