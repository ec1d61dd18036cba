// @vitest-environment happy-dom
// The Meetings tab: its display rules and export forms, and the tab against a stand-in program (the
// selection and its fallback, the transcript refresh after meeting events, failures, deletion).
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  REFRESH_DELAY_MS,
  durationText,
  keptSelection,
  longStart,
  meetingTitle,
  sentenceCount,
  shortStart,
} from "../../src/main/meetingsRules";
import type { MeetingSentence, MeetingSummary } from "../../src/shell/meetingRecords";
import { formatOffset, meetingFileName, meetingMarkdown, meetingPlainText } from "../../src/shell/services/meetings";
import { mount, unmountAll } from "./domRoot";
import { flush, installFakeProgram, type FakeProgram } from "./fakeProgram";

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const minute = 60_000;
const meeting = (id: number, fields: Partial<MeetingSummary> = {}): MeetingSummary => ({
  id,
  app: "ms-teams.exe",
  startedAt: new Date(2025, 10, 7, 9, 30).getTime(),
  endedAt: new Date(2025, 10, 7, 10, 0).getTime(),
  sentences: 2,
  ...fields,
});
const sentences: MeetingSentence[] = [
  { id: 1, startMs: 4_000, endMs: 5_000, lang: "ja", source: "確認します", translation: "Tôi sẽ kiểm tra" },
  { id: 2, startMs: 3_725_000, endMs: 3_726_000, lang: "vi", source: "Dạ vâng", translation: null },
];

describe("meeting display rules", () => {
  it.each([
    [20_000, "1 phút", "1分"],
    [59.4 * minute, "59 phút", "59分"],
    [59.6 * minute, "1 giờ", "1時間"],
    [90 * minute, "1 giờ 30 phút", "1時間30分"],
    [120 * minute, "2 giờ", "2時間"],
  ])("a meeting of %d ms lasts %s / %s", (length, vi_, ja) => {
    const span = { startedAt: 1_000_000, endedAt: 1_000_000 + length };
    expect([durationText(span, "vi"), durationText(span, "ja")]).toEqual([vi_, ja]);
  });

  it("shows a running meeting as running, counts sentences and titles by application", () => {
    expect(durationText({ startedAt: 0, endedAt: null }, "vi")).toBe("đang họp");
    expect(durationText({ startedAt: 0, endedAt: null }, "ja")).toBe("会議中");
    expect([sentenceCount(12, "vi"), sentenceCount(12, "ja")]).toEqual(["12 câu", "12文"]);
    expect(meetingTitle({ app: "Zoom.exe" }, "vi")).toBe("Zoom");
    expect(meetingTitle({ app: "" }, "vi")).toBe("Cuộc họp");
    expect(meetingTitle({ app: null }, "ja")).toBe("会議");
  });

  it.each([
    [4_000, "0:04"],
    [65_000, "1:05"],
    [750_999, "12:30"],
    [3_725_000, "1:02:05"],
  ])("a sentence %d ms in starts at %s", (ms, text) => {
    expect(formatOffset(ms)).toBe(text);
  });

  it("gives today's meetings their time only and older ones their day too", () => {
    const start = new Date(2025, 10, 7, 9, 5).getTime();
    expect(shortStart(start, "vi", new Date(2025, 10, 7, 18, 0))).toBe(longStart(start, "vi").split(" ").at(-1));
    expect(shortStart(start, "ja", new Date(2025, 10, 8, 1, 0))).toBe("11/7 09:05");
  });

  it.each([
    [{ app: "Zoom.exe" }, "meeting-2025-11-07-0930-zoom.md"],
    [{ app: "ms-teams.exe" }, "meeting-2025-11-07-0930-teams.md"],
    [{ app: "My App 2.exe" }, "meeting-2025-11-07-0930-my-app-2.md"],
    [{ app: null }, "meeting-2025-11-07-0930.md"],
    [{ app: "" }, "meeting-2025-11-07-0930.md"],
  ])("names the file of %j %s", (fields, name) => {
    expect(meetingFileName(meeting(1, fields))).toBe(name);
  });

  it("writes Markdown ending in one line feed and plain text ending in none", () => {
    expect(meetingMarkdown(meeting(1), sentences, "Cuộc họp", "thứ Sáu 09:30")).toBe(
      "# Cuộc họp · Teams\n\nthứ Sáu 09:30\n\n**0:04** 確認します\n> Tôi sẽ kiểm tra\n\n**1:02:05** Dạ vâng\n",
    );
    expect(meetingMarkdown(meeting(1, { app: null }), [], "会議", "x")).toBe("# 会議\n\nx\n");
    const twoLines = [{ ...sentences[0], translation: "Dòng một\nDòng hai\r\nDòng ba" }];
    expect(meetingMarkdown(meeting(1), twoLines, "Cuộc họp", "x")).toBe(
      "# Cuộc họp · Teams\n\nx\n\n**0:04** 確認します\n> Dòng một\n> Dòng hai\n> Dòng ba\n",
    );
    expect(meetingPlainText(sentences)).toBe("0:04  確認します\n       Tôi sẽ kiểm tra\n1:02:05  Dạ vâng");
  });

  it("keeps a listed selection and falls back to the newest meeting", () => {
    const list = [meeting(5), meeting(3)];
    expect(keptSelection(list, 3)).toBe(3);
    expect(keptSelection(list, 9)).toBe(5);
    expect(keptSelection(list, null)).toBe(5);
    expect(keptSelection([], 3)).toBeNull();
  });
});

interface Rig {
  program: FakeProgram;
  container: HTMLElement;
  list: MeetingSummary[];
  /** The sentences the stand-in program has filed, for every meeting. */
  filed: MeetingSentence[];
}

async function meetingsTab(list: MeetingSummary[], options: { failList?: boolean } = {}): Promise<Rig> {
  const program = installFakeProgram("main", true, "dom");
  const rig = { program, container: document.body, list, filed: sentences.map((sentence) => ({ ...sentence })) };
  program.on("settings_get", () => ({ language: "vi", onboarded: true, meetingSubtitles: true }));
  program.on("meetings_list", () => {
    if (options.failList) throw "database is locked";
    return rig.list;
  });
  program.on("meeting_sentences", (args) => {
    if (!rig.list.some((m) => m.id === args.id)) throw "no such meeting";
    const after = typeof args.after === "number" ? args.after : null;
    return rig.filed.filter((sentence) => after === null || sentence.id > after).map((sentence) => ({ ...sentence }));
  });
  program.on("meeting_delete", (args) => {
    rig.list = rig.list.filter((m) => m.id !== args.id);
    return null;
  });
  program.on("meeting_export", () => "/home/minh/meeting.md");
  program.on("clipboard_write", () => null);
  const { StoreProvider, useStore } = await import("../../src/shell/store");
  const { default: MeetingsTab } = await import("../../src/main/MeetingsTab");
  function LastToast() {
    const { toast } = useStore();
    return <output data-toast="">{toast?.text ?? ""}</output>;
  }
  rig.container = await mount(
    <StoreProvider initialScreen="main">
      <MeetingsTab />
      <LastToast />
    </StoreProvider>,
  );
  await act(flush);
  return rig;
}

async function click(element: Element | null | undefined): Promise<void> {
  expect(element).toBeTruthy();
  await act(async () => (element as HTMLElement).click());
  await act(flush);
}

const buttonNamed = (container: HTMLElement, text: string) =>
  [...container.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);
const selectedId = (container: HTMLElement) => container.querySelector("[aria-current=page][data-meeting]")?.getAttribute("data-meeting");

describe("the meetings tab", { timeout: 20_000 }, () => {
  it("selects the newest meeting, shows its transcript, copies and saves it", async () => {
    const { program, container } = await meetingsTab([meeting(5, { endedAt: null }), meeting(3)]);
    expect(selectedId(container)).toBe("5");
    expect(container.querySelector("[data-meeting='5']")?.textContent).toContain("đang họp · 2 câu");
    expect(container.querySelectorAll("[data-sentence]")).toHaveLength(2);
    await click(buttonNamed(container, "Sao chép"));
    expect(program.calls("clipboard_write")).toEqual([{ text: meetingPlainText(sentences) }]);
    await click(buttonNamed(container, "Lưu Markdown"));
    expect(container.querySelector("[data-toast]")?.textContent).toBe("Đã lưu vào /home/minh/meeting.md");
    const saved = program.calls("meeting_export")[0];
    expect(saved.name).toBe(meetingFileName(meeting(5)));
    expect(String(saved.markdown).startsWith("# Cuộc họp · Teams\n\n")).toBe(true);
  });

  it("keeps the list and says so when it cannot be read", async () => {
    const { container } = await meetingsTab([], { failList: true });
    expect(container.querySelector("[data-toast]")?.textContent).toBe("Không đọc được danh sách cuộc họp: database is locked");
    expect(container.querySelector("[data-testid=meetings-empty]")).toBeNull();
  });

  it("opens the meeting the program names, falling back to the newest", async () => {
    const { program, container } = await meetingsTab([meeting(5), meeting(3)]);
    await act(async () => program.event("ui:open-meeting", 3));
    await act(flush);
    expect(selectedId(container)).toBe("3");
    await act(async () => program.event("ui:open-meeting", 42));
    await act(flush);
    expect(selectedId(container)).toBe("5");
  });

  it("reloads the transcript once, 500 ms after the first of a burst of sentence events", async () => {
    const { program } = await meetingsTab([meeting(5, { endedAt: null })]);
    const loads = () => program.calls("meeting_sentences").length;
    const before = loads();
    vi.useFakeTimers();
    await act(async () => {
      program.event("meeting", { type: "sentence", id: 1, lang: "ja", text: "a", startMs: 0, endMs: 1, translate: true });
      await vi.advanceTimersByTimeAsync(300);
      program.event("meeting", { type: "translation", id: 1, text: "b", provider: "soniox" });
      program.event("meeting", { type: "partial", text: "c" });
      await vi.advanceTimersByTimeAsync(199);
    });
    expect(loads()).toBe(before);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(loads()).toBe(before + 1);
    await act(async () => {
      program.event("meeting", { type: "translationDelta", id: 1, text: "d" });
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(loads()).toBe(before + 1);
  });

  it("follows a running meeting by asking only for what was filed since, keeping its count current", async () => {
    const rig = await meetingsTab([meeting(5, { endedAt: null }), meeting(3)]);
    const { program, container } = rig;
    const rows = () => [...container.querySelectorAll("[data-sentence]")].map((row) => row.textContent);
    const count = () => container.querySelector("[data-meeting='5']")?.textContent;
    expect(program.calls("meeting_sentences")).toEqual([{ id: 5 }]);
    const before = rows();
    vi.useFakeTimers();
    const file = async (sentence: MeetingSentence, events: { type: string; id: number; text: string }[]) => {
      rig.filed.push(sentence);
      await act(async () => {
        for (const event of events) program.event("meeting", event);
        await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS + 50);
      });
    };
    const third = { id: 7, startMs: 3_800_000, endMs: 3_801_000, lang: "ja", source: "次へ", translation: null };
    await file(third, [{ type: "sentence", id: 7, text: "次へ" }]);
    expect(program.calls("meeting_sentences").at(-1)).toEqual({ id: 5, after: 2 });
    expect(rows()).toEqual([...before, "1:03:20次へ"]);
    expect(count()).toContain("đang họp · 3 câu");
    // A translation filed later for a sentence already shown is read again with those after it.
    rig.filed[1].translation = "Vâng ạ";
    const fourth = { id: 9, startMs: 3_900_000, endMs: 3_901_000, lang: "vi", source: "Xong", translation: null };
    await file(fourth, [
      { type: "translation", id: 2, text: "Vâng ạ" },
      { type: "sentence", id: 9, text: "Xong" },
    ]);
    expect(program.calls("meeting_sentences").at(-1)).toEqual({ id: 5, after: 1 });
    expect(rows()).toEqual([before[0], "1:02:05Dạ vângVâng ạ", "1:03:20次へ", "1:05:00Xong"]);
    expect(count()).toContain("đang họp · 4 câu");
    // A sentence heard earlier but filed later takes its place in time order.
    await file({ id: 10, startMs: 3_850_000, endMs: 3_851_000, lang: "ja", source: "待って", translation: null }, [
      { type: "sentence", id: 10, text: "待って" },
    ]);
    expect(program.calls("meeting_sentences").at(-1)).toEqual({ id: 5, after: 9 });
    expect(rows().slice(2)).toEqual(["1:03:20次へ", "1:04:10待って", "1:05:00Xong"]);
    expect(count()).toContain("5 câu");
  });

  it("keeps the count of a meeting recorded while another one is shown current", async () => {
    const rig = await meetingsTab([meeting(5), meeting(6, { endedAt: null, sentences: 0 })]);
    expect(selectedId(rig.container)).toBe("5");
    vi.useFakeTimers();
    rig.list = [meeting(5), meeting(6, { endedAt: null, sentences: 1 })];
    await act(async () => {
      rig.program.event("meeting", { type: "sentence", id: 11, text: "はい" });
      await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS + 50);
    });
    expect(rig.container.querySelector("[data-meeting='6']")?.textContent).toContain("đang họp · 1 câu");
    expect(rig.program.calls("meeting_sentences")).toEqual([{ id: 5 }]);
  });

  it("reads an ended meeting again only for a late translation of a sentence it shows", async () => {
    const rig = await meetingsTab([meeting(6, { endedAt: null, sentences: 0 }), meeting(5)]);
    await click(rig.container.querySelector("[data-meeting='5']"));
    const reads = () => rig.program.calls("meeting_sentences").filter((call) => call.id === 5);
    expect(reads()).toEqual([{ id: 5 }]);
    vi.useFakeTimers();
    const burst = async (events: Record<string, unknown>[]) => {
      await act(async () => {
        for (const event of events) rig.program.event("meeting", event);
        await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS + 50);
      });
    };
    await burst([
      { type: "sentence", id: 11, lang: "ja", text: "はい", startMs: 0, endMs: 1, translate: true },
      { type: "translation", id: 10, text: "Vâng", provider: "soniox" },
      { type: "translationError", id: 11, message: "x" },
    ]);
    await burst([{ type: "state", state: { running: true, meetingId: 6 } }]);
    expect(reads()).toEqual([{ id: 5 }]);
    rig.filed[0].translation = "Tôi kiểm tra rồi";
    await burst([{ type: "translation", id: 1, text: "Tôi kiểm tra rồi", provider: "openai" }]);
    expect(reads()).toEqual([{ id: 5 }, { id: 5, after: 0 }]);
    expect(rig.container.querySelector("[data-sentence='1']")?.textContent).toContain("Tôi kiểm tra rồi");
  });

  it("draws again only the list entries that changed when the list reloads", async () => {
    const earlier = Array.from({ length: 50 }, (_, at) => meeting(100 - at, { startedAt: new Date(2025, 9, 1 + (at % 28), 9, 0).getTime() }));
    const rig = await meetingsTab([meeting(200, { endedAt: null, sentences: 0 }), ...earlier]);
    await click(rig.container.querySelector("[data-meeting='100']"));
    // Every way a date can be put into words.
    const spies = [
      // `format` is a getter that hands out a bound function: each use reads it once.
      vi.spyOn(Intl.DateTimeFormat.prototype as unknown as { format: unknown }, "format", "get"),
      vi.spyOn(Date.prototype, "toLocaleTimeString"),
      vi.spyOn(Date.prototype, "toLocaleDateString"),
      vi.spyOn(Date.prototype, "toLocaleString"),
    ];
    const formatted = () => spies.reduce((total, spy) => total + spy.mock.calls.length, 0);
    vi.useFakeTimers();
    rig.list = [meeting(200, { endedAt: null, sentences: 1 }), ...earlier.map((entry) => ({ ...entry }))];
    await act(async () => {
      rig.program.event("meeting", { type: "sentence", id: 12, lang: "ja", text: "はい", startMs: 0, endMs: 1, translate: true });
      await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS + 50);
    });
    expect(rig.container.querySelector("[data-meeting='200']")?.textContent).toContain("1 câu");
    // The changed entry's start and the detail pane's: none for the fifty entries that stayed the same.
    expect(formatted()).toBeLessThanOrEqual(6);
  });

  it("follows no meeting while its window is hidden, and catches up when it is shown again", async () => {
    const rig = await meetingsTab([meeting(5, { endedAt: null })]);
    const visibility = (state: "hidden" | "visible") =>
      act(async () => {
        Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
        await vi.advanceTimersByTimeAsync(10);
      });
    vi.useFakeTimers();
    await visibility("hidden");
    const calls = () => rig.program.sent.filter((m) => m.cmd === "meetings_list" || m.cmd === "meeting_sentences").length;
    const before = calls();
    try {
      rig.filed.push({ id: 7, startMs: 3_800_000, endMs: 3_801_000, lang: "ja", source: "次へ", translation: null });
      rig.filed[1].translation = "Vâng ạ";
      rig.list = [meeting(5, { endedAt: null, sentences: 3 })];
      await act(async () => {
        rig.program.event("meeting", { type: "translation", id: 2, text: "Vâng ạ", provider: "soniox" });
        rig.program.event("meeting", { type: "sentence", id: 7, lang: "ja", text: "次へ", startMs: 0, endMs: 1, translate: true });
        rig.program.event("meeting", { type: "state", state: { running: true, meetingId: 5 } });
        await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS * 4);
      });
      expect(calls()).toBe(before);
      await visibility("visible");
      const rows = [...rig.container.querySelectorAll("[data-sentence]")].map((row) => row.textContent);
      expect(rows).toEqual(["0:04確認しますTôi sẽ kiểm tra", "1:02:05Dạ vângVâng ạ", "1:03:20次へ"]);
      expect(rig.container.querySelector("[data-meeting='5']")?.textContent).toContain("3 câu");
    } finally {
      Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    }
  });

  it("loads its list when the window was shown between its first render and its listener", async () => {
    // Hidden when the tab first renders; shown before it listens, so no change of visibility reaches it.
    let reads = 0;
    Object.defineProperty(document, "visibilityState", { get: () => (reads++ === 0 ? "hidden" : "visible"), configurable: true });
    try {
      const { container } = await meetingsTab([meeting(5)]);
      expect(reads).toBeGreaterThan(1);
      expect(selectedId(container)).toBe("5");
      expect(buttonNamed(container, "Xóa")).toBeTruthy();
    } finally {
      Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    }
  });

  it("deletes after the question and then selects the newest remaining meeting", async () => {
    const { program, container } = await meetingsTab([meeting(5), meeting(3)]);
    await click(buttonNamed(container, "Xóa"));
    expect(container.textContent).toContain("Xóa cuộc họp này?");
    await click(buttonNamed(container, "Hủy"));
    expect(program.calls("meeting_delete")).toEqual([]);
    await click(buttonNamed(container, "Xóa"));
    await click(buttonNamed(container, "Xóa"));
    expect(program.calls("meeting_delete")).toEqual([{ id: 5 }]);
    expect(selectedId(container)).toBe("3");
    await click(buttonNamed(container, "Xóa"));
    await click(buttonNamed(container, "Xóa"));
    expect(container.querySelector("[data-testid=meetings-empty]")?.textContent).toContain("Chưa có cuộc họp nào");
  });

  it("offers no delete for the meeting being recorded until it has ended", async () => {
    const rig = await meetingsTab([meeting(5, { endedAt: null }), meeting(3)]);
    const remove = () => buttonNamed(rig.container, "Xóa") as HTMLButtonElement;
    expect(remove().disabled).toBe(true);
    expect(remove().title).toBe("Dừng nghe rồi mới xóa được");
    await click(remove());
    expect(rig.container.textContent).not.toContain("Xóa cuộc họp này?");
    await click(rig.container.querySelector("[data-meeting='3']"));
    expect(remove().disabled).toBe(false);
    await click(rig.container.querySelector("[data-meeting='5']"));
    rig.list = [meeting(5), meeting(3)];
    await act(async () => {
      rig.program.event("meeting", { type: "state", state: { running: false, meetingId: 5 } });
      await flush();
    });
    expect(remove().disabled).toBe(false);
    await click(remove());
    await click(buttonNamed(rig.container, "Xóa"));
    expect(rig.program.calls("meeting_delete")).toEqual([{ id: 5 }]);
  });
});
