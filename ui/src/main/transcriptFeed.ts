// The transcript the Meetings tab shows, kept in blocks so that a running meeting's new sentence touches
// only the last block, and the feed that fills it: the whole transcript when a meeting is chosen, then
// only the sentences filed since (and again those whose translation arrived) on each refresh.
import type { MeetingSentence } from "../shell/meetingRecords";

/** Sentences per block; a block that is not touched keeps its identity, so its rows are not drawn again. */
export const BLOCK_SIZE = 100;

export interface Transcript {
  id: number;
  blocks: MeetingSentence[][];
  count: number;
  /** The highest sentence id held, or null when none is held. */
  lastId: number | null;
}

function comesBefore(a: MeetingSentence, b: MeetingSentence): boolean {
  return a.startMs < b.startMs || (a.startMs === b.startMs && a.id < b.id);
}

export function wholeTranscript(id: number, sentences: MeetingSentence[]): Transcript {
  const blocks: MeetingSentence[][] = [];
  for (let at = 0; at < sentences.length; at += BLOCK_SIZE) blocks.push(sentences.slice(at, at + BLOCK_SIZE));
  let lastId: number | null = null;
  for (const sentence of sentences) if (lastId === null || sentence.id > lastId) lastId = sentence.id;
  return { id, blocks, count: sentences.length, lastId };
}

export function transcriptSentences(transcript: Transcript): MeetingSentence[] {
  return transcript.blocks.flat();
}

/** Where a sentence id sits, searched from the end, where the recent sentences are. */
function findSentence(blocks: MeetingSentence[][], id: number): [number, number] | null {
  for (let b = blocks.length - 1; b >= 0; b--) {
    const block = blocks[b];
    for (let i = block.length - 1; i >= 0; i--) if (block[i].id === id) return [b, i];
  }
  return null;
}

/** Where a new sentence goes in time order, searched from the end, where new sentences land. */
function insertionPoint(blocks: MeetingSentence[][], sentence: MeetingSentence): [number, number] {
  for (let b = blocks.length - 1; b >= 0; b--) {
    const block = blocks[b];
    for (let i = block.length - 1; i >= 0; i--) if (comesBefore(block[i], sentence)) return [b, i + 1];
  }
  return [0, 0];
}

/** The transcript with fresh rows of its meeting: a row it holds is replaced, a new one goes in its place in time order. */
export function mergeSentences(transcript: Transcript, fresh: MeetingSentence[]): Transcript {
  if (fresh.length === 0) return transcript;
  const blocks = [...transcript.blocks];
  const copied = new Set<number>();
  const own = (b: number) => {
    if (!copied.has(b)) {
      blocks[b] = [...blocks[b]];
      copied.add(b);
    }
    return blocks[b];
  };
  let { count, lastId } = transcript;
  for (const sentence of fresh) {
    const found = findSentence(blocks, sentence.id);
    if (found) {
      own(found[0])[found[1]] = sentence;
      continue;
    }
    count += 1;
    if (lastId === null || sentence.id > lastId) lastId = sentence.id;
    const last = blocks.length - 1;
    const [b, i] = blocks.length === 0 ? [0, 0] : insertionPoint(blocks, sentence);
    if (blocks.length === 0 || (b === last && i === blocks[last].length && blocks[last].length >= BLOCK_SIZE)) {
      blocks.push([sentence]);
      copied.add(blocks.length - 1);
    } else {
      own(b).splice(i, 0, sentence);
    }
  }
  return { id: transcript.id, blocks, count, lastId };
}

export type FetchSentences = (id: number, after: number | null) => Promise<MeetingSentence[]>;

/**
 * Fills the transcript of the chosen meeting. `select` loads a meeting whole; `refresh` asks for the
 * sentences filed since the last answer and, when `translated` named sentences it holds, again for those.
 * One call runs at a time; a refresh asked meanwhile runs when it ends. A failed call leaves the meeting
 * with no sentences, and the next refresh loads it whole.
 */
export class TranscriptFeed {
  private selected: number | null = null;
  private transcript: Transcript | null = null;
  private ids = new Set<number>();
  private retranslated = new Set<number>();
  private generation = 0;
  private busy = false;
  private again = false;

  constructor(
    private readonly fetch: FetchSentences,
    private readonly changed: (transcript: Transcript) => void,
  ) {}

  select(id: number | null): void {
    this.generation += 1;
    this.selected = id;
    this.transcript = null;
    this.ids.clear();
    this.retranslated.clear();
    this.busy = false;
    this.again = false;
    this.refresh();
  }

  /**
   * A translation was filed for sentence `id`: the next refresh reads that sentence again. True when
   * the sentence is one of those held, so that a meeting that has ended needs that refresh.
   */
  translated(id: number): boolean {
    if (!this.ids.has(id)) return false;
    this.retranslated.add(id);
    return true;
  }

  refresh(): void {
    const id = this.selected;
    if (id === null) return;
    if (this.busy) {
      this.again = true;
      return;
    }
    this.busy = true;
    const generation = this.generation;
    const held = this.transcript;
    const asked = [...this.retranslated];
    this.retranslated.clear();
    let after = held?.lastId ?? null;
    for (const sentence of asked) if (after !== null && sentence - 1 < after) after = sentence - 1;
    this.fetch(id, after).then(
      (fresh) => {
        if (generation !== this.generation) return;
        const merged = held !== null && after !== null ? mergeSentences(held, fresh) : null;
        if (merged === null) this.ids.clear();
        for (const sentence of fresh) this.ids.add(sentence.id);
        this.take(merged ?? wholeTranscript(id, fresh));
      },
      () => {
        if (generation !== this.generation) return;
        this.ids.clear();
        this.take(wholeTranscript(id, []));
      },
    );
  }

  private take(transcript: Transcript): void {
    this.transcript = transcript;
    this.busy = false;
    this.changed(transcript);
    if (this.again) {
      this.again = false;
      this.refresh();
    }
  }
}
