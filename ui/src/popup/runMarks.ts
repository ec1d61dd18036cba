// When the steps of the popup's latest main run happened in this page, on the system clock (milliseconds
// since the epoch, with fractions): `popup:open` heard, `translate` asked, the first piece of the answer
// heard, and the first answer text painted. The display checks time the road from the hotkey to the
// painted answer with them: they send the page event `popup:marks-query` and the page answers with
// `popup:marks`. Nothing leaves the page unless asked.

export interface RunMarks {
  open: number | null;
  asked: number | null;
  firstDelta: number | null;
  painted: number | null;
}

export type Clock = () => number;
export type AfterPaint = (then: () => void) => void;

export const systemClock: Clock = () =>
  typeof performance !== "undefined" && typeof performance.timeOrigin === "number"
    ? performance.timeOrigin + performance.now()
    : Date.now();

// A task queued from an animation frame runs once that frame is drawn.
export const browserAfterPaint: AfterPaint = (then) => {
  if (typeof requestAnimationFrame === "undefined") setTimeout(then, 0);
  else requestAnimationFrame(() => setTimeout(then, 0));
};

export class RunMarker {
  private marks: RunMarks = { open: null, asked: null, firstDelta: null, painted: null };
  private run = 0;
  private paintAsked = false;

  constructor(
    private readonly now: Clock = systemClock,
    private readonly afterPaint: AfterPaint = browserAfterPaint,
  ) {}

  /** A new request reached the page: the marks start afresh. */
  opened(): void {
    this.marks = { open: this.now(), asked: null, firstDelta: null, painted: null };
    this.run += 1;
    this.paintAsked = false;
  }

  /** The main run asked for its translation (again, after a restart). */
  asked(): void {
    this.marks = { ...this.marks, asked: this.now(), firstDelta: null, painted: null };
    this.run += 1;
    this.paintAsked = false;
  }

  /** A piece of the answer reached the page; only the run's first counts. */
  delta(): void {
    if (this.marks.firstDelta === null) this.marks = { ...this.marks, firstDelta: this.now() };
  }

  /** The run's answer text is on the page; its first drawing is timed once the frame is painted. */
  shown(): void {
    if (this.paintAsked || this.marks.painted !== null) return;
    this.paintAsked = true;
    const run = this.run;
    this.afterPaint(() => {
      if (run === this.run && this.marks.painted === null) this.marks = { ...this.marks, painted: this.now() };
    });
  }

  current(): RunMarks {
    return { ...this.marks };
  }
}

/** The popup page's one marker. */
export const runMarks = new RunMarker();
