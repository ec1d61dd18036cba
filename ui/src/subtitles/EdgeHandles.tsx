// The bar's invisible resize handles: 5 px bands along the edges (10 px in from the corners) and
// 10 × 10 px corners. Inside the program a press hands the resize to the window manager; in the
// prototype the page resizes the bar itself.
import type { CSSProperties, PointerEvent as ReactPointerEvent } from "react";
import { CORNER_HANDLE, EDGE_HANDLE } from "./look";

export type Edge = "North" | "South" | "West" | "East" | "NorthWest" | "NorthEast" | "SouthWest" | "SouthEast";

/** Each direction's word for the shell's resize drag and how it moves the bar's sides. */
export const EDGES: Record<Edge, { word: string; x: -1 | 0 | 1; y: -1 | 0 | 1 }> = {
  North: { word: "n", x: 0, y: -1 },
  South: { word: "s", x: 0, y: 1 },
  West: { word: "w", x: -1, y: 0 },
  East: { word: "e", x: 1, y: 0 },
  NorthWest: { word: "nw", x: -1, y: -1 },
  NorthEast: { word: "ne", x: 1, y: -1 },
  SouthWest: { word: "sw", x: -1, y: 1 },
  SouthEast: { word: "se", x: 1, y: 1 },
};

const CURSORS: Record<Edge, string> = {
  North: "ns-resize",
  South: "ns-resize",
  West: "ew-resize",
  East: "ew-resize",
  NorthWest: "nwse-resize",
  SouthEast: "nwse-resize",
  NorthEast: "nesw-resize",
  SouthWest: "nesw-resize",
};

function place(edge: Edge): CSSProperties {
  const band = EDGE_HANDLE;
  const corner = CORNER_HANDLE;
  switch (edge) {
    case "North":
      return { top: 0, left: corner, right: corner, height: band };
    case "South":
      return { bottom: 0, left: corner, right: corner, height: band };
    case "West":
      return { left: 0, top: corner, bottom: corner, width: band };
    case "East":
      return { right: 0, top: corner, bottom: corner, width: band };
    case "NorthWest":
      return { top: 0, left: 0, width: corner, height: corner };
    case "NorthEast":
      return { top: 0, right: 0, width: corner, height: corner };
    case "SouthWest":
      return { bottom: 0, left: 0, width: corner, height: corner };
    case "SouthEast":
      return { bottom: 0, right: 0, width: corner, height: corner };
  }
}

export function EdgeHandles({
  inApp,
  size,
  onStartResize,
  onResizeInPage,
}: {
  inApp: boolean;
  size: { width: number; height: number };
  onStartResize: (edge: Edge) => void;
  onResizeInPage: (edge: Edge, dx: number, dy: number, from: { width: number; height: number }) => void;
}) {
  const press = (edge: Edge) => (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    if (inApp) return onStartResize(edge);
    const from = { ...size };
    const startX = event.clientX;
    const startY = event.clientY;
    const move = (moved: PointerEvent) => onResizeInPage(edge, moved.clientX - startX, moved.clientY - startY, from);
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <>
      {(Object.keys(EDGES) as Edge[]).map((edge) => (
        <div
          key={edge}
          data-edge={edge}
          className={edge.length <= 5 ? "absolute hover:bg-white/10" : "absolute"}
          style={{ ...place(edge), cursor: CURSORS[edge], zIndex: 2 }}
          onPointerDown={press(edge)}
        />
      ))}
    </>
  );
}
