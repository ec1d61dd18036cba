// The popup drawn on a prototype page: the same component as the popup window, placed inside a container
// beside the selection, moved by its header and resized by its edges. Its size and place stay in the page
// store for the page's life; copying goes to the page's clipboard with a notice.
import { useMemo, useRef, useState } from "react";
import { useStore, useT } from "../shell";
import { clipboardWrite } from "../shell/services/meetings";
import { Popup, type PopupHandlers } from "../popup/Popup";
import type { PageRequest } from "../popup/request";
import type { Keigo, TextLang } from "../shell/wire";
import {
  DEFAULT_WIDTH,
  RESET_GEOMETRY,
  embeddedPlace,
  isCustomized,
  keptPosition,
  resized,
  topOf,
  type Anchor,
  type Edge,
  type EmbeddedPlace,
  type Size,
} from "./embeddedPlacement";

export interface EmbeddedPopupProps {
  request: PageRequest;
  anchor: Anchor;
  placement: "above" | "below";
  container: Size;
  onClose: () => void;
  onApply: (text: string) => void;
  onPinned: (pinned: boolean) => void;
  onKeigo: (level: Keigo) => void;
  onTarget: (source: TextLang, target: TextLang) => void;
}

const EDGES: { edge: Edge; place: string }[] = [
  { edge: "West", place: "left-0 top-0 bottom-2 w-1.5 cursor-ew-resize" },
  { edge: "East", place: "right-0 top-0 bottom-2 w-1.5 cursor-ew-resize" },
  { edge: "South", place: "left-2 right-2 bottom-0 h-1.5 cursor-ns-resize" },
  { edge: "SouthWest", place: "left-0 bottom-0 h-2.5 w-2.5 cursor-nesw-resize" },
  { edge: "SouthEast", place: "right-0 bottom-0 h-2.5 w-2.5 cursor-nwse-resize" },
];

/** Follows the mouse from a press until the button is released, with the distance moved so far. */
function followMouse(from: Anchor, onMove: (dx: number, dy: number) => void): void {
  const move = (event: MouseEvent) => onMove(event.clientX - from.x, event.clientY - from.y);
  const up = () => {
    window.removeEventListener("mousemove", move);
    window.removeEventListener("mouseup", up);
  };
  window.addEventListener("mousemove", move);
  window.addEventListener("mouseup", up);
}

export function EmbeddedPopup(props: EmbeddedPopupProps) {
  const { request, anchor, placement, container } = props;
  const t = useT();
  const { popupGeometry, setPopupGeometry, showToast } = useStore();
  const [content, setContent] = useState<number | null>(null);
  const place = embeddedPlace(popupGeometry, container, anchor, placement, content);
  // What the handlers read when they run: they stay the same objects for the popup's life.
  const latest = useRef({ props, place, geometry: popupGeometry });
  latest.current = { props, place, geometry: popupGeometry };
  const lastPress = useRef<Anchor>({ x: 0, y: 0 });

  const handlers = useMemo<PopupHandlers>(
    () => ({
      close: () => latest.current.props.onClose(),
      copy: (text, notice) => {
        void clipboardWrite(text).catch(() => {});
        showToast(notice);
      },
      apply: (text) => latest.current.props.onApply(text),
      fit: (height) => setContent(height),
      pinned: (pinned) => latest.current.props.onPinned(pinned),
      keigo: (level) => latest.current.props.onKeigo(level),
      target: (source, target) => latest.current.props.onTarget(source, target),
      startDrag: () => {
        const start = latest.current.place;
        const size = latest.current.props.container;
        const top = topOf(start, size);
        followMouse(lastPress.current, (dx, dy) =>
          setPopupGeometry({
            ...latest.current.geometry,
            position: keptPosition({ x: start.left + dx, y: top + dy }, start.width, size),
          }),
        );
      },
      reset: () => setPopupGeometry(RESET_GEOMETRY),
    }),
    [setPopupGeometry, showToast],
  );

  const startResize = (edge: Edge, from: Anchor) => {
    const start: EmbeddedPlace = latest.current.place;
    const geometry = latest.current.geometry;
    followMouse(from, (dx, dy) => setPopupGeometry(resized(geometry, start, latest.current.props.container, edge, dx, dy)));
  };
  const resetEdge = (edge: Edge) => {
    if (edge === "West" || edge === "East") setPopupGeometry({ ...popupGeometry, width: DEFAULT_WIDTH });
    else if (edge === "South") setPopupGeometry({ ...popupGeometry, height: null });
  };
  const hint = (edge: Edge) =>
    edge === "West" || edge === "East"
      ? t("Kéo để đổi độ rộng, nhấp đúp để về mặc định", "ドラッグで幅を変更、ダブルクリックで元に戻す")
      : edge === "South"
        ? t("Kéo để đổi chiều cao, nhấp đúp để tự co theo nội dung", "ドラッグで高さを変更、ダブルクリックで内容に合わせる")
        : t("Kéo để đổi kích thước", "ドラッグでサイズを変更");

  return (
    <div
      className="absolute z-20 overflow-hidden rounded-[10px] border border-line shadow-popup"
      style={{
        left: place.left,
        top: place.top ?? undefined,
        bottom: place.bottom ?? undefined,
        width: place.width,
        height: place.height,
      }}
      data-embedded-popup=""
      data-placement={place.top === null ? "above" : "below"}
      onMouseDownCapture={(event) => {
        lastPress.current = { x: event.clientX, y: event.clientY };
      }}
    >
      <Popup request={request} handlers={handlers} customized={isCustomized(popupGeometry)} embedded />
      {EDGES.map(({ edge, place: where }) => (
        <div
          key={edge}
          title={hint(edge)}
          data-edge={edge}
          className={`absolute z-10 ${where}`}
          onMouseDown={(event) => {
            if (event.button !== 0) return;
            event.preventDefault();
            startResize(edge, { x: event.clientX, y: event.clientY });
          }}
          onDoubleClick={() => resetEdge(edge)}
        />
      ))}
    </div>
  );
}
