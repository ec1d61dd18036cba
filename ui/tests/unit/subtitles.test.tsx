// @vitest-environment happy-dom
// The subtitles bar: its notices, dot and layout rules, the lines the meeting events build, the
// stored look, and the page against a stand-in program (its start, its look panel, its close button).
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { startingStatus, type MeetingEvent, type MeetingStatus } from "../../src/shell/meetingRecords";
import {
  CLOSE_STOP_WAIT_MS,
  applyMeetingEvent,
  applyStartingStatus,
  sourceLines,
  startingBar,
  translatedLines,
} from "../../src/subtitles/lines";
import { LOOK_KEY, defaultLook, heightForLines, loadLook, minimumWidth, parseLook, resetLook } from "../../src/subtitles/look";
import { PaintMarker } from "../../src/subtitles/paintMarks";
import {
  DOT_AMBER,
  DOT_GREY,
  DOT_RED,
  SONIOX_CONSOLE_URL,
  bodyLayout,
  headerTitle,
  showsOpenSettings,
  statusDot,
  statusNotice,
} from "../../src/subtitles/status";
import { mount, unmountAll } from "./domRoot";
import { flush, installFakeProgram, NO_REPLY, type FakeProgram } from "./fakeProgram";

afterEach(async () => {
  await unmountAll();
  vi.restoreAllMocks();
});

const status = (fields: Partial<MeetingStatus>): MeetingStatus => ({ ...startingStatus(), ...fields });
const live = (fields: Partial<MeetingStatus> = {}) => status({ running: true, meetingId: 1, ready: true, ...fields });

describe("the status notice", () => {
  const cases: [string, Partial<MeetingStatus>, string | null, string | null][] = [
    ["needs a key", { needsKey: true, running: true }, "Chưa có key Soniox để nghe cuộc họp.", "Nhập key trong Cài đặt > Phụ đề cuộc họp."],
    ["cloud offline", { running: true, cloudProblem: "offline" }, "Không kết nối được Tolvenmarch để nghe cuộc họp.", "App tự thử lại, không cần bật lại phụ đề. Nếu lâu vẫn chưa được, kiểm tra mạng, VPN hoặc proxy của công ty."],
    ["cloud unavailable", { running: true, cloudProblem: "unavailable" }, "Tolvenmarch tạm thời chưa nghe được cuộc họp.", "App tự thử lại sau ít phút, không cần bật lại phụ đề. Muốn nghe ngay thì nhập key Soniox riêng trong Cài đặt > Phụ đề cuộc họp."],
    ["month used up", { minutesUsedUp: true, monthUsedUp: true }, "Đã dùng hết phút phụ đề Tolvenmarch của tháng này.", "Ngày 1 tháng sau lại nghe được. Muốn nghe tiếp ngay thì nhập key Soniox riêng trong Cài đặt > Phụ đề cuộc họp."],
    ["day used up", { minutesUsedUp: true }, "Đã dùng hết phút phụ đề Tolvenmarch của hôm nay.", "Ngày mai lại nghe được. Muốn nghe tiếp ngay thì nhập key Soniox riêng trong Cài đặt > Phụ đề cuộc họp."],
    ["key refused", { errorCode: 401, error: "401" }, "Soniox không nhận key Soniox đã lưu.", "Nhập lại key trong Cài đặt > Phụ đề cuộc họp."],
    ["no balance", { errorCode: 402, error: "402" }, "Tài khoản Soniox đã hết tiền nên không nghe được.", `Nạp thêm tại ${SONIOX_CONSOLE_URL} rồi bật lại phụ đề.`],
    ["other error", { error: "listener ended" }, "Phụ đề đã dừng vì có lỗi.", "listener ended"],
    ["paused", { running: true, paused: true, reconnecting: true }, "Tạm dừng. App không nghe và không lưu gì.", null],
    ["paused but not running", { paused: true }, "Phụ đề đã tắt.", null],
    ["reconnecting", { running: true, reconnecting: true }, "Không kết nối được Soniox để nghe cuộc họp.", "App tự thử lại, không cần bật lại phụ đề. Nếu lâu vẫn chưa được, kiểm tra mạng, VPN hoặc proxy của công ty."],
    ["waiting for an app", { running: true, waiting: true, app: "Zoom.exe" }, "Đang chờ Zoom phát tiếng.", "Có tiếng là phụ đề tự chạy, không cần bật lại."],
    ["waiting", { running: true, waiting: true }, "Đang chờ cuộc họp hoặc video phát tiếng.", "Có tiếng là phụ đề tự chạy, không cần bật lại."],
    ["muted with an app", { running: true, ready: true, muted: true, silent: true, app: "ms-teams.exe" }, "Loa đang tắt tiếng nên không nghe được Teams.", "Bật lại âm thanh của máy, để nhỏ cũng được, để có phụ đề."],
    ["muted", { running: true, ready: true, muted: true }, "Loa đang tắt tiếng.", "Bật lại âm thanh của máy, để nhỏ cũng được, để có phụ đề."],
    ["silent with an app", { running: true, ready: true, silent: true, app: "rec.exe" }, "Không nghe thấy âm thanh từ rec.", "Cuộc họp có thể đang chạy trong ứng dụng khác."],
    ["silent", { running: true, ready: true, silent: true }, "Chưa thấy ứng dụng họp nào phát âm thanh.", "Cuộc họp có thể đang chạy trong ứng dụng khác."],
    ["live with an app", { running: true, ready: true, app: "zoom" }, null, null],
    ["live without an app", { running: true, ready: true }, "Đang chờ ứng dụng họp phát âm thanh…", null],
    ["connecting through the cloud", { running: true, cloud: true }, "Đang kết nối tới Soniox qua Tolvenmarch…", null],
    ["connecting", { running: true }, "Đang kết nối tới Soniox…", null],
    ["off", {}, "Phụ đề đã tắt.", null],
  ];
  it.each(cases)("%s", (_name, fields, text, hint) => {
    const notice = statusNotice(status(fields), "vi");
    expect(notice?.text ?? null).toBe(text);
    expect(notice?.hint ?? null).toBe(hint);
  });

  it("speaks Japanese, names the application and the console address", () => {
    expect(statusNotice(status({ running: true, waiting: true, app: "slack" }), "ja")?.text).toBe("Slack の音声を待っています。");
    expect(statusNotice(status({ errorCode: 402 }), "ja")?.hint).toBe(`${SONIOX_CONSOLE_URL} でチャージしてから、字幕をもう一度オンにしてください。`);
    expect(statusNotice(status({}), "ja")?.text).toBe("字幕はオフです。");
  });
});

describe("the header", () => {
  it.each([
    ["error", { error: "x", running: true, ready: true }, DOT_RED, false],
    ["trouble", { running: true, ready: true, cloudProblem: "offline" }, DOT_AMBER, false],
    ["reconnecting", { running: true, reconnecting: true }, DOT_AMBER, false],
    ["live", { running: true, ready: true }, DOT_RED, true],
    ["live but silent", { running: true, ready: true, silent: true }, DOT_AMBER, false],
    ["live but muted", { running: true, ready: true, muted: true }, DOT_AMBER, false],
    ["paused", { running: true, ready: true, paused: true }, DOT_GREY, false],
    ["connecting", { running: true }, DOT_GREY, false],
    ["off", {}, DOT_GREY, false],
  ] as [string, Partial<MeetingStatus>, string, boolean][])("dot when %s", (_name, fields, colour, pulse) => {
    expect(statusDot(status(fields))).toEqual({ colour, pulse });
  });

  it.each([
    [{ needsKey: true }, true],
    [{ minutesUsedUp: true }, true],
    [{ cloudProblem: "unavailable" }, true],
    [{ cloudProblem: "offline" }, false],
    [{ errorCode: 401 }, true],
    [{ errorCode: 401, cloud: true }, false],
    [{ errorCode: 402 }, false],
  ] as [Partial<MeetingStatus>, boolean][])("open-settings button for %j: %s", (fields, shown) => {
    expect(showsOpenSettings(status(fields))).toBe(shown);
  });

  it("titles the bar with the application and how it is heard", () => {
    expect(headerTitle(status({ app: "Zoom.exe", mode: "device" }), "vi")).toBe("Zoom · mọi âm thanh của máy");
    expect(headerTitle(status({ app: "zoom", mode: "process" }), "ja")).toBe("Zoom · 端末内");
    expect(headerTitle(status({ app: "" }), "vi")).toBe("Phụ đề cuộc họp");
  });
});

describe("the body's layout", () => {
  const layout = (fields: Partial<MeetingStatus>, lines: number) => {
    const s = status(fields);
    return bodyLayout(s, statusNotice(s, "vi"), lines);
  };
  it.each([
    ["a notice and no lines: the notice alone", { running: true, paused: true }, 0, { noticeAlone: true, statusRow: null }],
    ["used up with lines: the notice alone", { running: true, ready: true, minutesUsedUp: true }, 5, { noticeAlone: true, statusRow: null }],
    ["paused with lines: dimmed row", { running: true, paused: true }, 3, { noticeAlone: false, statusRow: { text: "Tạm dừng. App không nghe và không lưu gì.", amber: false } }],
    ["silent with lines: dimmed row", { running: true, ready: true, silent: true }, 3, { noticeAlone: false, statusRow: { text: "Chưa thấy ứng dụng họp nào phát âm thanh.", amber: false } }],
    ["muted with lines: amber row", { running: true, ready: true, muted: true }, 3, { noticeAlone: false, statusRow: { text: "Loa đang tắt tiếng.", amber: true } }],
    ["waiting with lines: dimmed row", { running: true, waiting: true }, 3, { noticeAlone: false, statusRow: { text: "Đang chờ cuộc họp hoặc video phát tiếng.", amber: false } }],
    ["trouble with lines: amber row", { running: true, reconnecting: true }, 3, { noticeAlone: false, statusRow: { text: "Không kết nối được Soniox để nghe cuộc họp.", amber: true } }],
    ["an error while running, with lines: subtitles, no row", { running: true, ready: true, app: "zoom", error: "x" }, 3, { noticeAlone: false, statusRow: null }],
    // A meeting that is no longer running says so whatever lines are held.
    ["ended by an error, with lines: the notice alone", { error: "the listener ended by itself (exit status: 3)" }, 3, { noticeAlone: true, statusRow: null }],
    ["ended by a refused own key, with lines: the notice alone", { error: "Payment required", errorCode: 402 }, 3, { noticeAlone: true, statusRow: null }],
    ["ended without a key, with lines: the notice alone", { needsKey: true }, 3, { noticeAlone: true, statusRow: null }],
    ["stopped, with lines: dimmed row", { app: "zoom", ready: false }, 3, { noticeAlone: false, statusRow: { text: "Phụ đề đã tắt.", amber: false } }],
    ["live with an app: subtitles only", { running: true, ready: true, app: "zoom" }, 0, { noticeAlone: false, statusRow: null }],
  ] as [string, Partial<MeetingStatus>, number, unknown][])("%s", (_name, fields, lines, expected) => {
    expect(layout(fields, lines)).toEqual(expected);
  });
});

describe("the lines", () => {
  const sentence = (id: number, translate = true, lang: string | null = "ja"): MeetingEvent => ({
    type: "sentence",
    id,
    lang,
    text: `s${id}`,
    startMs: id * 1000,
    endMs: id * 1000 + 900,
    translate,
  });
  const run = (events: MeetingEvent[], from = startingBar()) => events.reduce(applyMeetingEvent, from);

  it("keeps 17 lines and shows the last 8 of each block", () => {
    const bar = run(Array.from({ length: 40 }, (_, i) => sentence(i + 1, (i + 1) % 2 === 0)));
    expect(bar.lines.map((l) => l.id)).toEqual(Array.from({ length: 17 }, (_, i) => i + 24));
    expect(translatedLines(bar.lines).map((l) => l.id)).toEqual([26, 28, 30, 32, 34, 36, 38, 40]);
    expect(sourceLines(bar.lines).map((l) => l.id)).toEqual([33, 34, 35, 36, 37, 38, 39, 40]);
  });

  it("fills translations and errors of held lines only, and a sentence ends the partial text", () => {
    let bar = run([{ type: "partial", text: "それでは" }, sentence(1), sentence(2, true, null)]);
    expect(bar.partial).toBe("");
    expect(bar.lines[1].lang).toBeNull();
    bar = applyMeetingEvent(bar, { type: "translationDelta", id: 1, text: "Vậy" });
    bar = applyMeetingEvent(bar, { type: "translation", id: 1, text: "Vậy thì", provider: "soniox" });
    bar = applyMeetingEvent(bar, { type: "translationDelta", id: 2, text: "Nhé" });
    bar = applyMeetingEvent(bar, { type: "translationError", id: 2, message: "timeout" });
    expect(bar.lines.map((l) => [l.translation, l.error])).toEqual([["Vậy thì", null], ["Nhé", "timeout"]]);
    const same = applyMeetingEvent(bar, { type: "translation", id: 99, text: "x", provider: "ai" });
    expect(same).toBe(bar);
  });

  it("starts empty for a new meeting and keeps the lines for the same one and for the starting answer", () => {
    let bar = applyStartingStatus(startingBar(), live({ meetingId: 9 }));
    bar = run([sentence(1)], bar);
    bar = applyMeetingEvent(bar, { type: "state", state: live({ meetingId: 9, muted: true }) });
    expect(bar.lines).toHaveLength(1); // the meeting the starting answer named is not new
    bar = applyMeetingEvent(bar, { type: "state", state: live({ meetingId: 9, paused: true }) });
    expect(bar.lines).toHaveLength(1);
    bar = applyStartingStatus(bar, status({ meetingId: null }));
    expect(bar.status.running).toBe(true); // an answer older than the events changes nothing
    bar = applyMeetingEvent(bar, { type: "state", state: status({ meetingId: 9 }) });
    expect(bar.lines).toHaveLength(1); // the meeting ended: its lines stay
    bar = applyMeetingEvent(bar, { type: "state", state: live({ meetingId: 5 }) });
    expect(bar.lines).toHaveLength(0);
    expect(bar.meetingId).toBe(5);
  });

  it("starts every meeting empty, also one with the id of the meeting shown before", () => {
    let bar = run([{ type: "state", state: live({ meetingId: 4 }) }, sentence(1), { type: "partial", text: "まだ" }]);
    bar = applyMeetingEvent(bar, { type: "state", state: status({ meetingId: 4 }) });
    expect(bar.lines).toHaveLength(1);
    bar = applyMeetingEvent(bar, { type: "state", state: live({ meetingId: 4, ready: false }) });
    expect(bar.lines).toHaveLength(0);
    expect(bar.partial).toBe("");
  });

  it.each([
    ["no key", { needsKey: true }],
    ["an error", { error: "meeting subtitles are off" }],
  ])("shows the notice of a failed start (%s), not the last meeting's lines", (_, fields) => {
    let bar = run([{ type: "state", state: live({ meetingId: 4 }) }, sentence(1)]);
    bar = applyMeetingEvent(bar, { type: "state", state: status({ meetingId: 4 }) });
    bar = applyMeetingEvent(bar, { type: "state", state: status({ meetingId: null, ...fields }) });
    expect(bar.lines).toHaveLength(0);
    const notice = statusNotice(bar.status, "vi");
    expect(notice).not.toBeNull();
    expect(bodyLayout(bar.status, notice, bar.lines.length).noticeAlone).toBe(true);
  });
});

describe("the look", () => {
  it("sizes lines, fonts and widths", () => {
    expect([2, 3, 4].map((n) => heightForLines(n, 18, true))).toEqual([149, 194, 239]);
    expect([2, 3, 4].map((n) => heightForLines(n, 18, false))).toEqual([97, 122, 147]);
    expect(heightForLines(3, 20, true)).toBe(211);
    expect([14, 16, 18, 32].map(minimumWidth)).toEqual([420, 420, 424, 732]);
  });

  it.each([
    ["nothing stored", null, defaultLook(), true],
    ["lines only", '{"lines":3}', { ...defaultLook(), height: 194 }, true],
    ["lines and a font", '{"lines":3,"font":20}', { ...defaultLook(), font: 20, height: 211 }, true],
    ["lines with a height", '{"lines":4,"height":300}', { ...defaultLook(), height: 300 }, true],
    ["garbage", "{not json", defaultLook(), true],
    ["an array", "[1,2]", defaultLook(), true],
    ["a field of the wrong kind is kept", '{"font":"big"}', { ...defaultLook(), font: "big" }, true],
    ["a complete record", JSON.stringify({ ...defaultLook(), width: 900 }), { ...defaultLook(), width: 900 }, false],
  ] as [string, string | null, unknown, boolean][])("loads %s", (_name, stored, look, rewrite) => {
    expect(parseLook(stored)).toEqual({ look, rewrite });
  });

  it("writes a look back only when it differs from what was stored", () => {
    const store = new Map<string, string>([[LOOK_KEY, '{"lines":3}']]);
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: vi.fn((k: string, v: string) => void store.set(k, v)) };
    expect(loadLook(storage).height).toBe(194);
    expect(JSON.parse(store.get(LOOK_KEY) as string)).toEqual({ ...defaultLook(), height: 194 });
    expect(loadLook(storage).height).toBe(194);
    expect(storage.setItem).toHaveBeenCalledTimes(1);
  });

  it("resets to the defaults but keeps the source lines' switch", () => {
    expect(resetLook({ ...defaultLook(), font: 30, width: 960, source: false })).toEqual({ ...defaultLook(), source: false });
  });
});

describe("the paint marks", () => {
  it("times each sentence once, when its first frame is drawn, and forgets the dropped ones", () => {
    let now = 100;
    const frames: (() => void)[] = [];
    const marker = new PaintMarker(() => now, (then) => frames.push(then));
    marker.heard(1);
    now = 110;
    marker.shown([1]);
    marker.shown([1]);
    now = 125;
    frames.forEach((frame) => frame());
    marker.heard(2);
    marker.keep([2]);
    expect(marker.current()).toEqual([{ id: 2, heard: 125, painted: null }]);
    marker.heard(3);
    marker.keep([2, 3]);
    expect(frames).toHaveLength(1);
  });
});

async function subtitlesPage(
  language = "vi",
  stateAnswer: unknown = live({ meetingId: 3, app: "zoom" }),
): Promise<{ program: FakeProgram; container: HTMLElement }> {
  const program = installFakeProgram("subtitles", true, "dom");
  const order: string[] = [];
  program.on("settings_get", () => ({ language }));
  program.on("meeting_state", () => stateAnswer);
  for (const cmd of ["subtitles_size", "subtitles_fit", "subtitles_interactive", "subtitles_hide", "meeting_open_settings"]) {
    program.on(cmd, () => {
      order.push(cmd);
      return null;
    });
  }
  program.on("meeting_stop", () => {
    order.push("meeting_stop");
    throw "no meeting";
  });
  (program as FakeProgram & { order: string[] }).order = order;
  const { StoreProvider } = await import("../../src/shell/store");
  const { default: SubtitlesWindow } = await import("../../src/subtitles/SubtitlesWindow");
  const container = await mount(
    <StoreProvider initialScreen="main">
      <SubtitlesWindow />
    </StoreProvider>,
  );
  await act(flush);
  return { program, container };
}

async function click(element: Element | null | undefined): Promise<void> {
  expect(element).toBeTruthy();
  await act(async () => (element as HTMLElement).click());
  await act(flush);
}

const byTitle = (container: HTMLElement, title: string) => container.querySelector(`button[title="${title}"]`);

describe("the subtitles page", { timeout: 20_000 }, () => {
  it("sends its size, minimum and click-through wish at start", async () => {
    localStorage.clear();
    const { program } = await subtitlesPage();
    expect(program.calls("subtitles_size")[0]).toEqual({ width: 760, height: 149 });
    expect(program.calls("subtitles_fit")[0]).toEqual({ width: 424, height: 149 });
    expect(program.calls("subtitles_interactive")[0]).toEqual({ on: false });
    expect(JSON.parse(localStorage.getItem(LOOK_KEY) as string)).toEqual(defaultLook());
  });

  it("shows lines as they arrive, with the notice row under them", async () => {
    localStorage.clear();
    const { program, container } = await subtitlesPage();
    await act(async () => {
      program.event("meeting", { type: "sentence", id: 1, lang: "ja", text: "確認します", startMs: 0, endMs: 1, translate: true });
      program.event("meeting", { type: "translation", id: 1, text: "Tôi sẽ kiểm tra", provider: "soniox" });
      program.event("meeting", { type: "sentence", id: 2, lang: "ja", text: "はい", startMs: 2, endMs: 3, translate: true });
      program.event("meeting", { type: "translationError", id: 2, message: "timeout" });
      program.event("meeting", { type: "state", state: live({ meetingId: 3, app: "zoom", muted: true }) });
    });
    await act(flush);
    const translations = container.querySelector("[data-translations]");
    expect(translations?.getAttribute("aria-label")).toBe("Bản dịch");
    expect(translations?.textContent).toBe("Tôi sẽ kiểm traKhông dịch được câu này.");
    expect(container.querySelector("[data-sources]")?.textContent).toBe("確認しますはい");
    const row = container.querySelector("[data-status-row]") as HTMLElement;
    expect(row.textContent).toBe("Loa đang tắt tiếng nên không nghe được Zoom.");
    expect(row.style.color).not.toBe("");
  });

  it("drops a meeting event or state that is not one, with a log line, and goes on drawing", async () => {
    localStorage.clear();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { program, container } = await subtitlesPage("vi", { running: "yes" });
    // The state answered at start is not one: the page keeps the empty status.
    expect(container.textContent).toContain("Phụ đề đã tắt.");
    const malformed: unknown[] = [
      null,
      "sentence",
      [1, 2],
      { type: "sentence", id: "1", lang: "ja", text: "x", translate: true },
      { type: "sentence", id: 5, lang: "ja", text: { nested: true }, translate: true },
      { type: "sentence", id: 6, lang: 7, text: "x", translate: true },
      { type: "state", state: null },
      { type: "state", state: { ...live({ meetingId: 3 }), paused: "no" } },
      { type: "partial", text: ["a"] },
      { type: "translation", id: 1, text: 42, provider: "soniox" },
      { type: "translationError", id: 1, message: null },
      { type: "somethingElse", id: 1 },
    ];
    await act(async () => {
      for (const payload of malformed) program.event("meeting", payload);
      program.event("meeting", { type: "state", state: live({ meetingId: 3, app: "zoom" }) });
      program.event("meeting", { type: "sentence", id: 1, lang: "ja", text: "確認します", startMs: 0, endMs: 1, translate: true });
      program.event("meeting", { type: "translation", id: 1, text: "Tôi sẽ kiểm tra", provider: "soniox" });
    });
    await act(flush);
    expect(container.querySelector("[data-translations]")?.textContent).toBe("Tôi sẽ kiểm tra");
    expect(container.querySelector("[data-sources]")?.textContent).toBe("確認します");
    expect(warn).toHaveBeenCalledTimes(malformed.length + 1);
    expect(warn.mock.calls[0][0]).toBe("subtitles: dropped a meeting state that is not one");
    expect(warn.mock.calls.at(-1)?.[0]).toBe("subtitles: dropped a meeting event that is not one");
  });

  it("opens the look panel as an interactive bar, and the source switch hides the source lines", async () => {
    localStorage.clear();
    const { program, container } = await subtitlesPage();
    await click(byTitle(container, "Tuỳ chỉnh thanh phụ đề"));
    expect(container.querySelector("[data-look-panel]")).not.toBeNull();
    expect(program.calls("subtitles_interactive").at(-1)).toEqual({ on: true });
    await click([...container.querySelectorAll("[data-look-panel] button")].find((b) => b.textContent === "3"));
    expect(program.calls("subtitles_size").at(-1)).toEqual({ width: 760, height: 194 });
    await click(byTitle(container, "Ẩn lời gốc"));
    expect(JSON.parse(localStorage.getItem(LOOK_KEY) as string).source).toBe(false);
    await click([...container.querySelectorAll("[data-look-panel] button")].find((b) => b.textContent === "Như mặc định"));
    expect(JSON.parse(localStorage.getItem(LOOK_KEY) as string)).toEqual({ ...defaultLook(), source: false });
    await click([...container.querySelectorAll("[data-look-panel] button")].find((b) => b.textContent === "Xong"));
    expect(program.calls("subtitles_interactive").at(-1)).toEqual({ on: false });
  });

  it("takes the user's resize as the look's size", async () => {
    localStorage.clear();
    const { program } = await subtitlesPage();
    await act(async () => program.event("subtitles:resized", { width: 900, height: 200 }));
    await act(flush);
    expect(JSON.parse(localStorage.getItem(LOOK_KEY) as string)).toMatchObject({ width: 900, height: 200 });
    expect(program.calls("subtitles_size").at(-1)).toEqual({ width: 900, height: 200 });
  });

  it("closes within its bound when the stop is never answered", async () => {
    localStorage.clear();
    const { program, container } = await subtitlesPage();
    program.on("meeting_stop", () => NO_REPLY);
    vi.useFakeTimers();
    try {
      const close = byTitle(container, "Tắt phụ đề") as HTMLElement;
      await act(async () => {
        close.click();
        await vi.advanceTimersByTimeAsync(CLOSE_STOP_WAIT_MS - 100);
      });
      expect(program.calls("meeting_stop")).toHaveLength(1);
      expect(program.calls("subtitles_hide")).toEqual([]);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(200);
      });
      expect(program.calls("subtitles_hide")).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("closes by stopping the meeting, then clearing the bar, then hiding it, even when the stop fails", async () => {
    localStorage.clear();
    const { program, container } = await subtitlesPage();
    await act(async () => {
      program.event("meeting", { type: "sentence", id: 1, lang: "ja", text: "はい", startMs: 0, endMs: 1, translate: false });
    });
    await act(flush);
    const order = (program as FakeProgram & { order: string[] }).order;
    order.length = 0;
    await click(byTitle(container, "Tắt phụ đề"));
    expect(order.filter((cmd) => cmd === "meeting_stop" || cmd === "subtitles_hide")).toEqual(["meeting_stop", "subtitles_hide"]);
    expect(container.querySelector("[data-sources]")?.textContent).toBe("");
  });

  it("pulses the live dot once every 2 s, eased between 1 and 0.35, and stops when paused", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "performance"] });
    try {
      localStorage.clear();
      const { program, container } = await subtitlesPage();
      const dot = () => container.querySelector("[data-dot]") as HTMLElement;
      expect(dot().hasAttribute("data-pulse")).toBe(true);
      const seen: string[] = [];
      for (const ms of [0, 500, 500, 500, 500, 100]) {
        act(() => vi.advanceTimersByTime(ms));
        seen.push(dot().style.opacity);
      }
      expect(seen).toEqual(["1", "0.675", "0.35", "0.675", "1", "0.984"]);
      await act(async () => program.event("meeting", { type: "state", state: live({ meetingId: 3, paused: true }) }));
      await act(flush);
      expect(dot().hasAttribute("data-pulse")).toBe(false);
      expect(dot().style.opacity).toBe("");
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("offers the settings only where they help", async () => {
    localStorage.clear();
    const { program, container } = await subtitlesPage();
    expect(byTitle(container, "Mở cài đặt")).toBeNull();
    await act(async () => program.event("meeting", { type: "state", state: status({ errorCode: 401, error: "401", cloud: true }) }));
    await act(flush);
    expect(byTitle(container, "Mở cài đặt")).toBeNull();
    await act(async () => program.event("meeting", { type: "state", state: status({ errorCode: 401, error: "401" }) }));
    await act(flush);
    await click(byTitle(container, "Mở cài đặt"));
    expect(program.calls("meeting_open_settings")).toHaveLength(1);
  });
});
