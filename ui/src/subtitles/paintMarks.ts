// When each held sentence reached the page and when its text was first painted in the bar, on the
// system clock (milliseconds since the epoch, with fractions). The display checks time the road from
// the listener's final line to the painted sentence with them: they send the page event
// `subtitles:marks-query` and the page answers with `subtitles:marks`. Only the held sentences are
// remembered, so the record stays small however long the meeting runs.
import { browserAfterPaint, systemClock, type AfterPaint, type Clock } from "../popup/runMarks";

export interface SentenceMark {
  id: number;
  heard: number;
  painted: number | null;
}

export class PaintMarker {
  private marks = new Map<number, SentenceMark>();
  private asked = new Set<number>();

  constructor(
    private readonly now: Clock = systemClock,
    private readonly afterPaint: AfterPaint = browserAfterPaint,
  ) {}

  /** A sentence reached the page. */
  heard(id: number): void {
    if (!this.marks.has(id)) this.marks.set(id, { id, heard: this.now(), painted: null });
  }

  /** These sentences are on the page; each is timed once, when its first frame is drawn. */
  shown(ids: number[]): void {
    const waiting = ids.filter((id) => this.marks.get(id)?.painted === null && !this.asked.has(id));
    if (waiting.length === 0) return;
    for (const id of waiting) this.asked.add(id);
    this.afterPaint(() => {
      const at = this.now();
      for (const id of waiting) {
        const mark = this.marks.get(id);
        if (mark && mark.painted === null) mark.painted = at;
      }
    });
  }

  /** Forgets every sentence but these (the held ones). */
  keep(ids: number[]): void {
    const held = new Set(ids);
    for (const id of [...this.marks.keys()]) {
      if (held.has(id)) continue;
      this.marks.delete(id);
      this.asked.delete(id);
    }
  }

  current(): SentenceMark[] {
    return [...this.marks.values()].map((mark) => ({ ...mark }));
  }
}
