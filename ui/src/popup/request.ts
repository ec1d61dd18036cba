// The request a popup shows: the `popup:open` payload as the page keeps it.
import type { Origin } from "../shell/text";
import type { Direction, Keigo, TextLang } from "../shell/wire";

export interface PopupRequest {
  id: number;
  direction: Direction;
  text: string;
  origin: Origin;
  inMessageBox: boolean | null;
  app: string;
  conversation: string;
  workspace: string | null;
  error: string | null;
  conversationId: number | null;
  threadId: number | null;
  keigo: Keigo | null;
  target: TextLang | null;
  readingOnly: boolean;
  canPaste: boolean;
}

export interface PageRequest {
  id: number;
  direction: Direction;
  source: string;
  origin: Origin;
  inMessageBox: boolean | null;
  app: string;
  keigo: Keigo | null;
  target: TextLang | null;
  readingOnly: boolean;
  window: {
    conversation: string;
    workspace: string | null;
    error: string | null;
    conversationId: number | null;
    threadId: number | null;
  };
}

export function pageRequest(payload: PopupRequest): PageRequest {
  return {
    id: payload.id,
    direction: payload.direction,
    source: payload.text ?? "",
    origin: payload.origin,
    inMessageBox: payload.inMessageBox ?? null,
    app: payload.app,
    keigo: payload.keigo ?? null,
    target: payload.target ?? null,
    readingOnly: payload.readingOnly === true,
    window: {
      conversation: payload.conversation ?? "",
      workspace: payload.workspace ?? null,
      error: payload.error ?? null,
      conversationId: payload.conversationId ?? null,
      threadId: payload.threadId ?? null,
    },
  };
}
