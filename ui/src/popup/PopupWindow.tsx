// The popup window's page: waits for `popup:open` and shows each request in a fresh `Popup`; hides the
// window when it loses the focus unless pinned.
import { useEffect, useMemo, useRef, useState } from "react";
import { emit, invoke, prepareTranslation, startDragging, startResizeDragging, useListen } from "../shell/desktop";
import { Popup, type PopupHandlers } from "./Popup";
import { pageRequest, type PageRequest, type PopupRequest } from "./request";
import { runMarks } from "./runMarks";

export const HIDE_AFTER_BLUR_MS = 150;
/** After the user moves or sizes the window, losing the focus does not hide it for this long. */
export const DRAG_GRACE_MS = 800;

const EDGES: Record<string, string> = { West: "w", East: "e", South: "s", SouthWest: "sw", SouthEast: "se" };

function quietly(call: Promise<unknown>): void {
  call.catch(() => {});
}

export default function PopupWindow() {
  const [request, setRequest] = useState<PageRequest | null>(null);
  const [canPaste, setCanPaste] = useState(true);
  const [customized, setCustomized] = useState(false);
  const pinned = useRef(false);
  const graceUntil = useRef(0);

  const refreshGeometry = () =>
    invoke<{ customized?: boolean }>("popup_geometry").then(
      (geometry) => setCustomized(geometry?.customized === true),
      () => {},
    );

  useListen<PopupRequest>("popup:open", (payload) => {
    if (!payload || typeof payload !== "object") return;
    runMarks.opened();
    // Asked while the popup is drawn, the request id is in hand when its translation starts.
    prepareTranslation();
    pinned.current = false;
    void refreshGeometry();
    setCanPaste(payload.canPaste !== false);
    setRequest(pageRequest(payload));
  });

  useListen("popup:marks-query", () => quietly(emit("popup:marks", runMarks.current())));

  const moved = () => {
    if (graceUntil.current > Date.now()) graceUntil.current = Date.now() + DRAG_GRACE_MS;
    void refreshGeometry();
  };
  useListen("window:moved", moved);
  useListen("window:resized", moved);

  useListen<boolean>("window:focused", (focused) => {
    if (focused !== false || pinned.current) return;
    setTimeout(() => {
      if (pinned.current || graceUntil.current > Date.now()) return;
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
      startDrag: () => {
        graceUntil.current = Date.now() + DRAG_GRACE_MS;
        quietly(invoke("popup_user_change").then(() => startDragging()));
      },
      startResize: (direction) => {
        graceUntil.current = Date.now() + DRAG_GRACE_MS;
        quietly(invoke("popup_user_change").then(() => startResizeDragging(EDGES[direction] ?? "se")));
      },
      reset: () => quietly(invoke("popup_reset_geometry").then(refreshGeometry)),
    }),
    // refreshGeometry only sets state.
    [canPaste, conversationId],
  );

  useEffect(() => () => {
    pinned.current = false;
  }, []);

  if (!request) return null;
  return <Popup key={request.id} request={request} handlers={handlers} customized={customized} />;
}
