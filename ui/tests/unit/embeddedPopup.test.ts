import { describe, expect, it } from "vitest";
import {
  RESET_GEOMETRY,
  embeddedPlace,
  isCustomized,
  keptPosition,
  resized,
  topOf,
} from "../../src/prototype/embeddedPlacement";

const container = { width: 1000, height: 700 };
const auto = RESET_GEOMETRY;

describe("embedded popup placement", () => {
  it.each([
    // anchor, placement, content → top, bottom, height
    [{ x: 300, y: 100 }, "below", null, 114, null, 260],
    [{ x: 300, y: 100 }, "below", 400, 114, null, 400],
    [{ x: 300, y: 100 }, "below", 900, 114, null, 520],
    [{ x: 300, y: 500 }, "above", 200, null, 210, 200],
    // Too little room below for 260, more above: above.
    [{ x: 300, y: 520 }, "below", null, null, 190, 260],
    // Little room on both sides, more below: below, and the height is the room.
    [{ x: 300, y: 330 }, "below", 500, 344, null, 348],
    // The room above is the limit of a popup above.
    [{ x: 300, y: 200 }, "above", 500, null, 510, 182],
  ] as const)("anchor %j %s with content %s", (anchor, placement, content, top, bottom, height) => {
    const place = embeddedPlace(auto, container, anchor, placement, content);
    expect([place.top, place.bottom, place.height]).toEqual([top, bottom, height]);
  });

  it("keeps the left edge 24 px left of the anchor, inside the margins", () => {
    expect(embeddedPlace(auto, container, { x: 300, y: 100 }, "below", null).left).toBe(276);
    expect(embeddedPlace(auto, container, { x: 10, y: 100 }, "below", null).left).toBe(8);
    expect(embeddedPlace(auto, container, { x: 990, y: 100 }, "below", null).left).toBe(1000 - 500 - 8);
  });

  it("fits the width into a narrow container", () => {
    const place = embeddedPlace({ ...auto, width: 700 }, { width: 600, height: 700 }, { x: 100, y: 100 }, "below", null);
    expect(place.width).toBe(584);
    expect(place.left).toBe(8);
  });

  it("keeps a set height within 180 and the room, and a stored position within the margins", () => {
    expect(embeddedPlace({ ...auto, height: 100 }, container, { x: 300, y: 100 }, "below", 600).height).toBe(180);
    expect(embeddedPlace({ ...auto, height: 650 }, container, { x: 300, y: 100 }, "below", 600).height).toBe(578);
    const moved = embeddedPlace({ ...auto, position: { x: -50, y: 690 } }, container, { x: 0, y: 0 }, "below", 300);
    expect([moved.left, moved.top]).toEqual([8, 660]);
    expect(moved.height).toBe(32);
    expect(keptPosition({ x: 900, y: 2 }, 500, container)).toEqual({ x: 492, y: 8 });
  });

  it("resizes within the width limits and to at least 180 high, from where the popup is drawn", () => {
    const start = embeddedPlace(auto, container, { x: 300, y: 500 }, "above", 200);
    expect(topOf(start, container)).toBe(290);
    expect(resized(auto, start, container, "East", 1000, 0)).toEqual({ width: 716, height: null, position: { x: 276, y: 290 } });
    expect(resized(auto, start, container, "West", 400, 0)).toEqual({ width: 360, height: null, position: { x: 416, y: 290 } });
    expect(resized(auto, start, container, "West", -100, 0).width).toBe(600);
    expect(resized(auto, start, container, "South", 0, -150).height).toBe(180);
    expect(resized(auto, start, container, "SouthEast", -500, 1000)).toEqual({ width: 360, height: 402, position: { x: 276, y: 290 } });
    const wide = { width: 1600, height: 700 };
    const far = embeddedPlace(auto, wide, { x: 100, y: 100 }, "below", 200);
    expect(resized(auto, far, wide, "East", 1000, 0).width).toBe(760);
  });

  it("counts a position, another width or a set height as customized", () => {
    expect(isCustomized(RESET_GEOMETRY)).toBe(false);
    expect(isCustomized({ ...auto, width: 501 })).toBe(true);
    expect(isCustomized({ ...auto, height: 300 })).toBe(true);
    expect(isCustomized({ ...auto, position: { x: 8, y: 8 } })).toBe(true);
  });
});
