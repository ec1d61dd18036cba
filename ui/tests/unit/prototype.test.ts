import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mockReading } from "../../src/prototype/mockReading";
import { mockReview, mockStream, mockTranslate, revealEnd } from "../../src/prototype/mockStream";
import { ENGLISH_TABLE, personaFor } from "../../src/prototype/personas";
import { prototypeStream, setMockPage, simulatedError } from "../../src/prototype/scenarios";
import { MockMeetings } from "../../src/prototype/mockMeetings";
import type { MeetingEvent } from "../../src/shell/meetingRecords";
import { MockCloud } from "../../src/prototype/mockCloud";
import { MockAccounts } from "../../src/prototype/mockAccounts";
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

describe("persona tables through the mock translator", () => {
  const vi = personaFor("vi");
  const ja = personaFor("ja");

  it.each([
    ["vi", "vi_ja", "Em đã DEPLOY bản sửa rồi", "修正版をデプロイいたしました。お手数ですが、再度ご確認いただけますでしょうか。"],
    ["vi", "vi_ja", "Em sẽ TRIỂN KHAI chiều nay", "修正版をデプロイいたしました。お手数ですが、再度ご確認いただけますでしょうか。"],
    ["vi", "vi_ja", "THỨ TƯ tuần sau được ạ", "来週の水曜日で問題ございません。詳細なスケジュールは後ほどお送りいたします。"],
    ["vi", "vi_ja", "Cảm Ơn anh nhiều", "誠にありがとうございます。"],
    ["vi", "vi_ja", "Trời hôm nay đẹp", "承知いたしました。確認いたします。"],
    ["ja", "ja_vi", "来週の水曜日で大丈夫です。", "Thứ Tư tuần sau hoàn toàn được ạ. Nhờ em gửi giúp lịch trình chi tiết."],
    ["ja", "ja_vi", "本番に反映してください。", "Tôi đã kiểm tra xong. Nhờ em triển khai lên môi trường production giúp."],
    ["ja", "ja_vi", "よろしくお願いします。", "Vâng ạ, em sẽ kiểm tra và báo lại ạ."],
  ] as const)("%s user writing %s %j at the formal level", (language, direction, text, translation) => {
    expect(mockTranslate(text, direction, "formal", language).translation).toBe(translation);
  });

  it("answers a bulleted text by the line-break rule before any word rule, with its notes", () => {
    const answer = mockTranslate("- sửa màn hình đăng nhập\n- deploy lên staging", "vi_ja", "formal", "vi");
    expect(answer.translation).toContain("\n・");
    expect(answer.backTranslation).toContain("Deploy lên staging");
    expect(answer.notes).toEqual(vi.writingRules[0].levels.formal.notes);
    expect(mockTranslate("- a\n- b", "vi_ja", "casual", "vi").notes).toEqual([]);
  });

  it("reads every partner message of each persona from its table", () => {
    const viMessages = Object.values(vi.chatChannels()).flat().flatMap((channel) => channel.messages);
    const jaMessages = Object.values(ja.chatChannels()).flat().flatMap((channel) => channel.messages);
    expect(Object.keys(vi.readings)).toHaveLength(7);
    expect(Object.keys(ja.readings)).toHaveLength(6);
    for (const message of viMessages) {
      const answer = mockTranslate(message.text, "ja_vi", "polite", "vi");
      expect(answer.translation).toBe(vi.readings[message.text].translation);
      expect(answer.notes.length).toBeGreaterThan(0);
    }
    for (const message of jaMessages) {
      expect(mockTranslate(`  ${message.text} `, "vi_ja", "polite", "ja").translation).toBe(ja.readings[message.text].translation);
    }
    const [english] = Object.entries(ENGLISH_TABLE);
    expect(mockTranslate(english[0], "ja_en", "polite", "vi").translation).toBe(english[1]);
  });

  it("shapes the chats as the frame expects", () => {
    for (const persona of [vi, ja]) {
      const channels = persona.chatChannels();
      expect(channels.slack.map((channel) => [channel.id, channel.label, channel.kind])).toEqual([
        ["devqa", "dev-qa", "channel"],
        ["general", "general", "channel"],
      ]);
      expect(channels.slack[0].messages).toHaveLength(4);
      expect(channels.teams).toHaveLength(1);
      expect(channels.teams[0].kind).toBe("dm");
      expect(channels.teams[0].messages).toHaveLength(1);
      expect(persona.directMessages).toHaveLength(2);
      for (const message of Object.values(channels).flat().flatMap((channel) => channel.messages)) {
        expect(message.time).toMatch(/^\d\d:\d\d$/);
        expect(message.me).toBe(message.author === persona.me);
      }
    }
    expect(vi.chatChannels().slack[1].messages).toHaveLength(2);
    expect(ja.chatChannels().slack[1].messages).toHaveLength(1);
  });
});

describe("surrogate-safe reveal", () => {
  it.each([
    ["abcdef", 0, 3],
    ["ab😀cd", 0, 4],
    ["😀😀", 0, 4],
    ["a😀", 0, 3],
    ["ab😀", 0, 4],
    ["abcdefgh", 3, 6],
  ])("reveals %j from %i up to %i", (text, shown, end) => {
    expect(revealEnd(text, shown)).toBe(end);
  });

  it("never streams half of an emoji", () => {
    vi.useFakeTimers();
    const events: StreamEvent[] = [];
    mockStream({ direction: "review_ja", text: "ab😀😀😀😀😀ありがとう。", keigo: "formal" }, (e) => events.push(e), "vi");
    vi.advanceTimersByTime(5000);
    vi.useRealTimers();
    const deltas = events.filter((e): e is Extract<StreamEvent, { type: "delta" }> => e.type === "delta");
    expect(deltas.length).toBeGreaterThan(3);
    for (const delta of deltas) expect(delta.sections.suggestion).not.toMatch(/[\uD800-\uDBFF]$/);
  });
});

describe("scenario answers", () => {
  const noCloudProblem = () => null;
  it.each([
    ["normal", null, "claude", null],
    ["not_logged_in", null, "claude", ["not_logged_in", "Simulated error (prototype)", "claude"]],
    ["quota", "claude", "openai", ["rate_limited", "Simulated error (prototype)", "claude"]],
    ["network", null, "cloud", ["cli", "Simulated error (prototype)", "claude"]],
    ["blocked", null, "claude", ["blocked", "Simulated error (prototype)", "claude"]],
    ["quota", "openai", "claude", null],
    ["no_claude", null, "claude", null],
    ["normal", "cloud", "claude", null],
  ] as const)("%s with %s picked and %s set", (scenario, picked, setting, expected) => {
    const failure = simulatedError(scenario, picked, setting, "こんにちは", noCloudProblem);
    expect(failure && [failure.kind, failure.message, failure.provider]).toEqual(expected);
  });

  it("refuses a cloud text over 2,000 code points, else gives the cloud pre-check's kind", () => {
    const emoji = "😀".repeat(2001);
    expect(simulatedError("normal", "cloud", "claude", emoji, noCloudProblem)).toEqual({
      kind: "too_long",
      message: "2001 characters; Tolvenmarch translates up to 2000 at once",
      provider: "cloud",
    });
    expect(simulatedError("normal", null, "cloud", "😀".repeat(2000), noCloudProblem)).toBeNull();
    expect(simulatedError("quota", "cloud", "claude", "hi", () => "daily_limit")).toEqual({
      kind: "daily_limit",
      message: "Simulated (prototype)",
      provider: "cloud",
    });
  });

  it.each([
    ["not_logged_in", null, "claude", "not_logged_in", "Simulated error (prototype)"],
    ["blocked", "claude", "cloud", "blocked", "Simulated error (prototype)"],
    ["normal", "cloud", "claude", "too_long", "2001 characters; Tolvenmarch translates up to 2000 at once"],
  ] as const)("sends %s's error for %s picked and %s set 600 ms after the request", (scenario, picked, setting, kind, message) => {
    vi.useFakeTimers();
    try {
      setMockPage({ scenario, aiProvider: setting });
      const events: StreamEvent[] = [];
      const text = kind === "too_long" ? "あ".repeat(2001) : "テスト";
      prototypeStream({ direction: "ja_vi", text, keigo: "polite", ai: picked ? { provider: picked } : null }, (e) => events.push(e), "vi");
      vi.advanceTimersByTime(599);
      expect(events).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(events).toEqual([{ type: "error", kind, message, provider: kind === "too_long" ? "cloud" : "claude" }]);
    } finally {
      setMockPage({ scenario: "normal", aiProvider: "claude" });
      vi.useRealTimers();
    }
  });

  it("answers with the chosen AI, or the cloud when the settings choose it", () => {
    vi.useFakeTimers();
    try {
      const last = (ai: { provider: string; model?: string } | null) => {
        const events: StreamEvent[] = [];
        prototypeStream({ direction: "ja_vi", text: "テスト", keigo: "polite", ai }, (e) => events.push(e), "vi");
        vi.advanceTimersByTime(5000);
        return events[events.length - 1];
      };
      setMockPage({ scenario: "quota", aiProvider: "claude" });
      expect(last({ provider: "openai", model: "o9" })).toMatchObject({ type: "done", timing: { provider: "openai", model: "o9" } });
      setMockPage({ scenario: "normal", aiProvider: "cloud" });
      // The mock cloud account starts signed out: the pre-check refuses.
      expect(last(null)).toEqual({ type: "error", kind: "not_logged_in", message: "Simulated (prototype)", provider: "cloud" });
    } finally {
      setMockPage({ scenario: "normal", aiProvider: "claude" });
      vi.useRealTimers();
    }
  });
});

describe("scenario in the account checklists", () => {
  it("shows Claude Code as not installed only while no_claude is picked", async () => {
    const accounts = new MockAccounts();
    vi.useFakeTimers();
    try {
      setMockPage({ scenario: "no_claude", aiProvider: "claude" });
      const claude = accounts.status("claude");
      const codex = accounts.status("codex");
      vi.advanceTimersByTime(400);
      expect(await claude).toMatchObject({ installed: false });
      expect(await codex).toMatchObject({ installed: true });
      setMockPage({ scenario: "normal", aiProvider: "claude" });
      const again = accounts.status("claude");
      vi.advanceTimersByTime(400);
      expect(await again).toMatchObject({ installed: true, loggedIn: true });
    } finally {
      setMockPage({ scenario: "normal", aiProvider: "claude" });
      vi.useRealTimers();
    }
  });
});

describe("mock Japanese readings", () => {
  it("reads known words longest first, keeps unknown kanji bare, and writes katakana in hiragana", () => {
    const reading = mockReading("ログイン画面で不具合が出ています。猫");
    expect(reading.parts).toEqual([
      { text: "ログイン", ruby: null },
      { text: "画面", ruby: "がめん" },
      { text: "で", ruby: null },
      { text: "不具合", ruby: "ふぐあい" },
      { text: "が", ruby: null },
      { text: "出", ruby: "で" },
      { text: "ています。猫", ruby: null },
    ]);
    expect(reading.kana).toBe("ろぐいんがめんでふぐあいがでています。猫");
    expect(mockReading("画面仕様書").parts).toEqual([{ text: "画面仕様書", ruby: "がめんしようしょ" }]);
  });
});
