// The streaming translate client: one request id and one channel per run; returns the cancel function.
import { Channel } from "./connection";
import type { StreamEvent, TranslateRequest } from "./wire";

export interface TranslateCommands {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
}

export async function startTranslationWith(
  commands: TranslateCommands,
  request: TranslateRequest,
  onEvent: (event: StreamEvent) => void,
): Promise<() => void> {
  const requestId = await commands.invoke<number>("next_request_id");
  const channel = new Channel<StreamEvent>();
  channel.onmessage = onEvent;
  commands.invoke("translate", { requestId, request, onEvent: channel }).catch((error: unknown) => {
    onEvent({ type: "error", kind: "cli", message: String(error) });
  });
  return () => {
    commands.invoke("cancel_translation", { requestId }).catch(() => {});
  };
}
