import { describe, expect, it } from "vitest";
import { RunMarker } from "../../src/popup/runMarks";

function marker() {
  let now = 100;
  const frames: (() => void)[] = [];
  const marks = new RunMarker(
    () => now,
    (then) => frames.push(then),
  );
  return {
    marks,
    at: (ms: number) => {
      now = ms;
    },
    paint: () => {
      for (const then of frames.splice(0)) then();
    },
  };
}

describe("the popup run's marks", () => {
  it("times popup:open, the translate call, the first piece and its painting", () => {
    const { marks, at, paint } = marker();
    marks.opened();
    at(105);
    marks.asked();
    at(120);
    marks.delta();
    at(125);
    marks.delta();
    marks.shown();
    marks.shown();
    at(140);
    paint();
    at(150);
    paint();
    expect(marks.current()).toEqual({ open: 100, asked: 105, firstDelta: 120, painted: 140 });
  });

  it("starts afresh for a new popup or a restarted run, and drops a paint of the run before", () => {
    const { marks, at, paint } = marker();
    marks.opened();
    marks.asked();
    marks.delta();
    marks.shown();
    at(200);
    marks.asked();
    paint();
    expect(marks.current()).toEqual({ open: 100, asked: 200, firstDelta: null, painted: null });
    at(210);
    marks.delta();
    marks.shown();
    at(230);
    paint();
    expect(marks.current()).toEqual({ open: 100, asked: 200, firstDelta: 210, painted: 230 });
    at(300);
    marks.opened();
    expect(marks.current()).toEqual({ open: 300, asked: null, firstDelta: null, painted: null });
  });
});
