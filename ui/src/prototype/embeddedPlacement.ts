// Where the popup sits when it is drawn on a prototype page: beside the anchor of the selection, inside the
// container with a margin, in the width and height the user gave it (kept for the page's life).
import type { PopupGeometry } from "../shell/store";

export const MARGIN = 8;
/** Room kept at the bottom for the header of a popup dragged down. */
export const HEADER_ROOM = 40;
export const DEFAULT_WIDTH = 500;
export const MIN_WIDTH = 360;
export const MAX_WIDTH = 760;
export const MIN_HEIGHT = 180;
export const MAX_CONTENT_HEIGHT = 520;
/** The height that decides above or below while the height follows the content. */
export const WANTED_CONTENT_HEIGHT = 260;

export interface Size {
  width: number;
  height: number;
}

export interface Anchor {
  x: number;
  y: number;
}

export interface EmbeddedPlace {
  left: number;
  /** Set when the popup hangs below its top edge (below the anchor, or at a stored position). */
  top: number | null;
  /** Set when the popup stands on its bottom edge above the anchor. */
  bottom: number | null;
  width: number;
  /** The height to draw: the content's up to the limit, or the height the user set. */
  height: number;
}

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high));
}

export function widthLimits(container: Size): { min: number; max: number } {
  return { min: Math.min(MIN_WIDTH, container.width - 2 * MARGIN), max: Math.min(MAX_WIDTH, container.width - 2 * MARGIN) };
}

function heightIn(geometry: PopupGeometry, room: number, content: number | null): number {
  if (geometry.height !== null) return clamp(geometry.height, Math.min(MIN_HEIGHT, room), room);
  return Math.min(content ?? WANTED_CONTENT_HEIGHT, MAX_CONTENT_HEIGHT, room);
}

/** A stored position kept inside the container: the margins, and the header's room at the bottom. */
export function keptPosition(position: Anchor, width: number, container: Size): Anchor {
  return {
    x: clamp(position.x, MARGIN, container.width - width - MARGIN),
    y: clamp(position.y, MARGIN, container.height - HEADER_ROOM),
  };
}

/** `content` is the content's measured height, null before the first measure. */
export function embeddedPlace(
  geometry: PopupGeometry,
  container: Size,
  anchor: Anchor,
  placement: "above" | "below",
  content: number | null,
): EmbeddedPlace {
  const width = Math.min(geometry.width, container.width - 2 * MARGIN);
  if (geometry.position) {
    const kept = keptPosition(geometry.position, width, container);
    const room = container.height - kept.y - MARGIN;
    return { left: kept.x, top: kept.y, bottom: null, width, height: heightIn(geometry, room, content) };
  }
  const left = clamp(anchor.x - 24, MARGIN, container.width - width - MARGIN);
  const roomBelow = container.height - anchor.y - 14 - MARGIN;
  const roomAbove = anchor.y - 10 - MARGIN;
  const wanted = geometry.height ?? WANTED_CONTENT_HEIGHT;
  const above = placement === "above" || (roomBelow < wanted && roomAbove > roomBelow);
  if (above) {
    return { left, top: null, bottom: container.height - anchor.y + 10, width, height: heightIn(geometry, roomAbove, content) };
  }
  return { left, top: anchor.y + 14, bottom: null, width, height: heightIn(geometry, roomBelow, content) };
}

/** The popup's top edge as drawn. */
export function topOf(place: EmbeddedPlace, container: Size): number {
  return place.top ?? container.height - (place.bottom ?? 0) - place.height;
}

export function isCustomized(geometry: PopupGeometry): boolean {
  return geometry.position !== null || geometry.width !== DEFAULT_WIDTH || geometry.height !== null;
}

export const RESET_GEOMETRY: PopupGeometry = { width: DEFAULT_WIDTH, height: null, position: null };

export type Edge = "West" | "East" | "South" | "SouthWest" | "SouthEast";

/**
 * The geometry after dragging `edge` by (dx, dy) from the popup's place at the press: the width stays in its
 * limits (the left edges move the popup's left side), the height is at least 180.
 */
export function resized(
  geometry: PopupGeometry,
  start: EmbeddedPlace,
  container: Size,
  edge: Edge,
  dx: number,
  dy: number,
): PopupGeometry {
  const limits = widthLimits(container);
  const top = topOf(start, container);
  let left = start.left;
  let width = start.width;
  if (edge === "West" || edge === "SouthWest") {
    width = clamp(start.width - dx, limits.min, limits.max);
    left = clamp(start.left + start.width - width, MARGIN, container.width - width - MARGIN);
  } else if (edge === "East" || edge === "SouthEast") {
    width = clamp(start.width + dx, limits.min, Math.min(limits.max, container.width - start.left - MARGIN));
  }
  const height =
    edge === "West" || edge === "East"
      ? geometry.height
      : Math.max(MIN_HEIGHT, Math.min(start.height + dy, container.height - top - MARGIN));
  return { width, height, position: { x: left, y: top } };
}
