import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mockReview, mockStream, mockTranslate } from "../../src/prototype/mockStream";
import { MockMeetings } from "../../src/prototype/mockMeetings";
import type { MeetingEvent } from "../../src/shell/meetingRecords";
import { MockCloud } from "../../src/prototype/mockCloud";
import type { StreamEvent } from "../../src/shell/wire";

describe("mock review", () => {
  it("finds Vietnamese issues as whole words in table order", () => {
    const review = mockReview("e đã check lại rồi, ko thấy lỗi nữa ạ", "review_vi", "vi");
    expect(review.issues.map((issue) => [issue.kind, issue.wrong])).toEqual([
      ["spelling", "ko"],
      ["politeness", "e"],
      ["word_choice", "check"],
    ]);
    expect(review.suggestion).toBe("em đã kiểm tra lại rồi, không thấy lỗi nữa ạ");
    expect(review.verdict).toBe("suggest");
    expect(review.suggestionVi).toBe("");
  });

  it("calls a Japanese politeness issue an error", () => {
    const review = mockReview("明日までに確認してください。", "review_ja", "vi");
    expect(review.verdict).toBe("error");
    expect(review.suggestion).toBe("明日までにご確認いただけますでしょうか。");
    expect(review.suggestionVi).toBe("Anh có thể kiểm tra giúp được không ạ?");
    expect(mockReview("よろしくお願いします", "review_ja", "vi").verdict).toBe("ok");
  });
});

describe("mock translation", () => {
  it("marks writing directions with a back-translation", () => {
    expect(mockTranslate("hello there", "en_ja", "formal", "vi")).toEqual({
      translation: "（模擬翻訳）「hello there」の日本語訳",
      backTranslation: '(Ý nghĩa mô phỏng) "hello there"',
      notes: [],
    });
    expect(mockTranslate("Xin chào", "vi_en", "formal", "vi").backTranslation).toBe("Xin chào");
    expect(mockTranslate("hi", "en_vi", "formal", "vi").backTranslation).toBe("");
  });

  it("cuts long texts at 40 characters", () => {
    const text = "あ".repeat(45);
    expect(mockTranslate(text, "ja_vi", "formal", "vi").translation).toBe(
      `(Bản dịch mô phỏng) Nội dung tiếng Việt của: "${"あ".repeat(40)}..."`,
    );
    expect(mockTranslate(text, "ja_en", "formal", "vi").translation).toBe(
      `(Mock translation) The English of: "${"あ".repeat(40)}…"`,
    );
  });
});

describe("mock stream", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("reveals 3 characters every 25 ms after 600 ms, then sends the whole answer", () => {
    const events: StreamEvent[] = [];
    mockStream({ direction: "review_ja", text: "ありがとう。", keigo: "formal", ai: { provider: "openai", model: "o9" } }, (e) => events.push(e), "vi");
    expect(events).toEqual([{ type: "started", warm: true }]);
    vi.advanceTimersByTime(599);
    expect(events).toHaveLength(1);
    vi.advanceTimersByTime(1);
    const first = events[1] as Extract<StreamEvent, { type: "delta" }>;
    expect(first.sections.suggestion).toBe("ありが");
    expect(first.sections.verdict).toBe("error");
    vi.advanceTimersByTime(1000);
    const done = events[events.length - 1] as Extract<StreamEvent, { type: "done" }>;
    expect(done.type).toBe("done");
    expect(done.sections.suggestion).toBe("ありがとうございます。");
    expect(done.timing).toMatchObject({ model: "o9", provider: "openai", promptVersion: 0, warm: true, fallbackFrom: null });
    expect(events.filter((e) => e.type === "delta")).toHaveLength(4);
  });

  it("sends only started and the cancelled error when cancelled early", () => {
    const events: StreamEvent[] = [];
    const cancel = mockStream({ direction: "vi_ja", text: "chào", keigo: "formal" }, (e) => events.push(e), "vi");
    vi.advanceTimersByTime(300);
    cancel();
    vi.advanceTimersByTime(5000);
    expect(events).toEqual([
      { type: "started", warm: true },
      { type: "error", kind: "cancelled", message: "cancelled" },
    ]);
  });
});

describe("mock meetings", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function lastState(events: MeetingEvent[]) {
    const states = events.filter((e): e is Extract<MeetingEvent, { type: "state" }> => e.type === "state");
    return states[states.length - 1]?.state;
  }

  it("asks for a key when there is neither a key nor a cloud account", () => {
    const meetings = new MockMeetings("nokey");
    const events: MeetingEvent[] = [];
    meetings.subscribe((e) => events.push(e));
    meetings.start();
    vi.advanceTimersByTime(10_000);
    expect(events).toHaveLength(1);
    expect(lastState(events)).toMatchObject({ needsKey: true, running: false });
  });

  it("refuses a key without the service's prefix", async () => {
    const meetings = new MockMeetings("nokey");
    const saving = meetings.setKey("abc");
    vi.advanceTimersByTime(500);
    await expect(saving).rejects.toBe("invalid_key");
    const good = meetings.setKey(" soniox_123 ");
    vi.advanceTimersByTime(500);
    await good;
    expect(meetings.keyStatus()).toEqual({ saved: true });
  });

  it("runs the script: ready, the app, partials, sentences and translations", () => {
    const meetings = new MockMeetings("");
    const events: MeetingEvent[] = [];
    meetings.subscribe((e) => events.push(e));
    meetings.start();
    vi.advanceTimersByTime(600);
    expect(lastState(events)).toMatchObject({ running: true, ready: true, meetingId: 1 });
    vi.advanceTimersByTime(60_000);
    const sentences = events.filter((e) => e.type === "sentence");
    expect(sentences).toHaveLength(6);
    expect(sentences.map((e) => (e as { translate: boolean }).translate)).toEqual([true, true, false, true, true, true]);
    const [fifth, sixth] = sentences.slice(4) as { startMs: number; endMs: number }[];
    expect(sixth.startMs).toBe(fifth.endMs);
    expect(events.filter((e) => e.type === "translation")).toHaveLength(5);
    meetings.stop();
    expect(lastState(events)).toMatchObject({ running: false, ready: false });
  });

  it("stops by itself 3 s in when fewer than 60 cloud seconds are left", () => {
    const cloud = new MockCloud("minutes");
    const meetings = new MockMeetings("nokey", cloud);
    const events: MeetingEvent[] = [];
    meetings.subscribe((e) => events.push(e));
    meetings.start();
    vi.advanceTimersByTime(2999);
    expect(lastState(events)).toMatchObject({ running: true, cloud: true });
    vi.advanceTimersByTime(1);
    expect(lastState(events)).toMatchObject({ running: false, minutesUsedUp: true });
    const sentAtStop = events.length;
    vi.advanceTimersByTime(60_000);
    expect(events).toHaveLength(sentAtStop);
  });

  it("does not start on a cloud account whose minutes are used up", () => {
    const meetings = new MockMeetings("nokey", new MockCloud("limit"));
    const events: MeetingEvent[] = [];
    meetings.subscribe((e) => events.push(e));
    meetings.start();
    vi.advanceTimersByTime(10_000);
    expect(events).toHaveLength(1);
    expect(lastState(events)).toMatchObject({ running: false, cloud: true, minutesUsedUp: true, needsKey: false });
  });

  it("waits 4 s for an unreachable cloud, then runs the script from there", () => {
    const meetings = new MockMeetings("offline", new MockCloud("signedin"));
    const events: MeetingEvent[] = [];
    meetings.subscribe((e) => events.push(e));
    meetings.start();
    expect(lastState(events)).toMatchObject({ running: true, cloud: true, waiting: true, cloudProblem: "offline" });
    vi.advanceTimersByTime(3999);
    expect(lastState(events)).toMatchObject({ waiting: true, ready: false });
    vi.advanceTimersByTime(1);
    expect(lastState(events)).toMatchObject({ waiting: false, cloudProblem: null, ready: false });
    vi.advanceTimersByTime(600);
    expect(lastState(events)).toMatchObject({ ready: true });
  });

  it("lists two meetings until both are deleted", () => {
    const meetings = new MockMeetings("");
    expect(meetings.list().map((m) => m.id)).toEqual([2, 1]);
    expect(meetings.sentences(2)).toHaveLength(6);
    expect(meetings.sentences(2)[1]).toMatchObject({ startMs: 10_500, endMs: 15_500 });
    expect(meetings.sentences(3)).toEqual([]);
    meetings.remove(2);
    meetings.remove(1);
    expect(meetings.list()).toEqual([]);
    expect(meetings.sentences(2)).toEqual([]);
  });
});
