// The popup window's page: waits for `popup:open` and shows each request in a fresh `Popup`; hides the
// window when it loses the focus unless pinned.
import { useEffect, useMemo, useRef, useState } from "react";
import { invoke, useListen } from "../shell/desktop";
import { Popup, type PopupHandlers } from "./Popup";
import { pageRequest, type PageRequest, type PopupRequest } from "./request";

export const HIDE_AFTER_BLUR_MS = 150;

function quietly(call: Promise<unknown>): void {
  call.catch(() => {});
}

export default function PopupWindow() {
  const [request, setRequest] = useState<PageRequest | null>(null);
  const [canPaste, setCanPaste] = useState(true);
  const pinned = useRef(false);

  useListen<PopupRequest>("popup:open", (payload) => {
    if (!payload || typeof payload !== "object") return;
    pinned.current = false;
    setCanPaste(payload.canPaste !== false);
    setRequest(pageRequest(payload));
  });

  useListen<boolean>("window:focused", (focused) => {
    if (focused !== false || pinned.current) return;
    setTimeout(() => {
      if (pinned.current) return;
      invoke<boolean>("shell:is_focused").then(
        (again) => {
          if (!again && !pinned.current) quietly(invoke("popup_hide"));
        },
        () => {},
      );
    }, HIDE_AFTER_BLUR_MS);
  });

  const conversationId = request?.window.conversationId ?? null;
  const handlers = useMemo<PopupHandlers>(
    () => ({
      close: () => quietly(invoke("popup_hide")),
      copy: (text) => quietly(invoke("popup_copy", { text })),
      apply: canPaste ? (text, options) => quietly(invoke("popup_apply", { text, keep: options?.keep ?? false })) : undefined,
      fit: (height) => quietly(invoke("popup_fit", { height })),
      pinned: (value) => {
        pinned.current = value;
      },
      keigo: (keigo) => {
        if (conversationId !== null) quietly(invoke("conversation_keigo_set", { conversationId, keigo }));
      },
      target: (source, target) => {
        if (conversationId !== null) quietly(invoke("conversation_target_set", { conversationId, source, target }));
      },
    }),
    [canPaste, conversationId],
  );

  useEffect(() => () => {
    pinned.current = false;
  }, []);

  if (!request) return null;
  return <Popup key={request.id} request={request} handlers={handlers} />;
}
