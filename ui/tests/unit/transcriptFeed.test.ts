// The Meetings tab's transcript blocks and the feed that asks the program only for what is new.
import { describe, expect, it } from "vitest";
import type { MeetingSentence } from "../../src/shell/meetingRecords";
import {
  BLOCK_SIZE,
  TranscriptFeed,
  mergeSentences,
  transcriptSentences,
  wholeTranscript,
  type Transcript,
} from "../../src/main/transcriptFeed";

const sentence = (id: number, startMs = id * 1000, translation: string | null = null): MeetingSentence => ({
  id,
  startMs,
  endMs: startMs + 500,
  lang: "ja",
  source: `s${id}`,
  translation,
});
const run = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => sentence(from + i));
const ids = (transcript: Transcript) => transcriptSentences(transcript).map((s) => s.id);

describe("transcript blocks", () => {
  it.each([
    ["appended to a full last block", BLOCK_SIZE * 2, [sentence(BLOCK_SIZE * 2 + 1)], [0, 1], 3],
    ["appended to a partly filled block", BLOCK_SIZE + 5, [sentence(BLOCK_SIZE + 6)], [0], 2],
    ["a translation for a row in the last block", BLOCK_SIZE * 2 + 3, [sentence(BLOCK_SIZE * 2 + 2, undefined, "t")], [0, 1], 3],
    ["heard early, filed late", BLOCK_SIZE * 2, [sentence(BLOCK_SIZE * 2 + 1, 1500)], [1], 2],
  ])("%s: only the block it touches changes", (_, length, fresh, kept, blocks) => {
    const held = wholeTranscript(5, run(1, length));
    const merged = mergeSentences(held, fresh);
    expect(merged.blocks).toHaveLength(blocks);
    for (const b of kept) expect(merged.blocks[b]).toBe(held.blocks[b]);
    expect(held.blocks.flat()).toHaveLength(length);
  });

  it("keeps time order, counts new rows once and replaces rows it holds", () => {
    const held = wholeTranscript(5, [sentence(1), sentence(2), sentence(4)]);
    const merged = mergeSentences(held, [sentence(2, undefined, "hai"), sentence(7, 3000), sentence(9, 500), sentence(8, 4000)]);
    expect(ids(merged)).toEqual([9, 1, 2, 7, 4, 8]);
    expect(merged.count).toBe(6);
    expect(merged.lastId).toBe(9);
    expect(transcriptSentences(merged)[2].translation).toBe("hai");
    expect(mergeSentences(held, [])).toBe(held);
    expect(wholeTranscript(3, []).lastId).toBeNull();
  });
});

describe("the transcript feed", () => {
  function rig() {
    const asked: { id: number; after: number | null; answer: (rows: MeetingSentence[] | null) => void }[] = [];
    const shown: Transcript[] = [];
    const feed = new TranscriptFeed(
      (id, after) =>
        new Promise((resolve, reject) => {
          asked.push({ id, after, answer: (rows) => (rows === null ? reject("database is locked") : resolve(rows)) });
        }),
      (transcript) => shown.push(transcript),
    );
    const answer = async (rows: MeetingSentence[] | null) => {
      asked.at(-1)?.answer(rows);
      await Promise.resolve();
      await Promise.resolve();
    };
    return { feed, asked, shown, answer };
  }

  it("asks once at a time, and again after the rows it holds whose translation came", async () => {
    const { feed, asked, shown, answer } = rig();
    feed.select(5);
    feed.refresh();
    expect(asked.map((a) => a.after)).toEqual([null]);
    await answer(run(1, 3));
    expect(asked.map((a) => a.after)).toEqual([null, 3]);
    feed.translated(2);
    feed.translated(99);
    await answer([sentence(4)]);
    expect(ids(shown.at(-1) as Transcript)).toEqual([1, 2, 3, 4]);
    feed.refresh();
    expect(asked.at(-1)?.after).toBe(1);
    await answer([sentence(2, undefined, "hai"), sentence(3), sentence(4)]);
    expect(transcriptSentences(shown.at(-1) as Transcript)[1].translation).toBe("hai");
    expect((shown.at(-1) as Transcript).count).toBe(4);
  });

  it("shows no rows after a failed call and loads the meeting whole on the next refresh", async () => {
    const { feed, asked, shown, answer } = rig();
    feed.select(5);
    await answer(run(1, 3));
    feed.refresh();
    await answer(null);
    expect((shown.at(-1) as Transcript).count).toBe(0);
    feed.refresh();
    expect(asked.at(-1)?.after).toBeNull();
    await answer(run(1, 4));
    expect(ids(shown.at(-1) as Transcript)).toEqual([1, 2, 3, 4]);
  });

  it("drops an answer for a meeting no longer chosen", async () => {
    const { feed, asked, shown, answer } = rig();
    feed.select(5);
    const first = asked[0];
    feed.select(3);
    first.answer(run(1, 2));
    await answer([sentence(7)]);
    expect(shown.map((t) => t.id)).toEqual([3]);
  });
});
