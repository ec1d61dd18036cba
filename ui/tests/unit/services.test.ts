import { afterEach, describe, expect, it, vi } from "vitest";
import {
  choiceLabel,
  currentChoice,
  errorKindLabel,
  fallbackChoices,
  modelLabel,
  modelSettingKey,
  sameChoice,
} from "../../src/shell/services/ai";
import { listenMinutesLeft, minutesText, listenText, usageText, type CloudAccount } from "../../src/shell/services/cloud";
import {
  appLabel,
  formatOffset,
  meetingFileName,
  meetingMarkdown,
  meetingPlainText,
  type MeetingSentence,
} from "../../src/shell/services/meetings";
import { defaultSettings, normaliseSettings } from "../../src/shell/settings";
import { mockAccount } from "../../src/prototype/mockCloud";
import { flush, installFakeProgram } from "./fakeProgram";

const vi_ = (v: string, _j: string) => v;
const ja_ = (_v: string, j: string) => j;

describe("AI choices", () => {
  it.each([
    ["claude", "haiku", "Haiku"],
    ["claude", "opus", "Sonnet"],
    ["cloud", "anything", "Tolvenmarch"],
    ["openrouter", "anthropic/claude-haiku-5.5", "Claude Haiku 5.5"],
    ["openrouter", "openai/gpt-4o:free", "GPT 4o"],
    ["openrouter", "mistral", "Mistral"],
    ["anthropic", "claude-sonnet-5-5", "Sonnet 5.5"],
    ["anthropic", "claude-opus-5-20260101", "Opus 5"],
    ["openai", "gpt-5.6-luna", "GPT-5.6 Luna"],
    ["openai", "gpt", "GPT"],
    ["codex", "GPT-5-codex-max", "GPT-5 Codex Max"],
    ["openai", "o9-mini", "O9 Mini"],
    ["gemini", "gemini-3.6-flash", "Gemini 3.6 Flash"],
  ])("model label of (%s, %s) is %s", (provider, model, expected) => {
    expect(modelLabel(provider, model)).toBe(expected);
  });

  it("labels choices", () => {
    expect(choiceLabel({ provider: "claude", model: "sonnet" })).toBe("Claude Sonnet");
    expect(choiceLabel({ provider: "openai", model: "gpt-5.6-luna" })).toBe("ChatGPT API · GPT-5.6 Luna");
    expect(choiceLabel({ provider: "cloud", model: "tolvenmarch" })).toBe("Tolvenmarch");
    expect(sameChoice({ provider: "a", model: "m" }, { provider: "a", model: "m" })).toBe(true);
    expect(sameChoice({ provider: "a", model: "m" }, null)).toBe(false);
    expect(modelSettingKey("claude")).toBe("model");
    expect(modelSettingKey("openai")).toBe("openaiModel");
  });

  it("takes the current choice from the provider and its model setting", () => {
    const settings = defaultSettings("windows", "vi");
    expect(currentChoice({ ...settings, aiProvider: "codex" })).toEqual({ provider: "codex", model: "gpt-5.6-luna" });
    expect(currentChoice({ ...settings, aiProvider: "gemini", geminiModel: "gemini-x" })).toEqual({
      provider: "gemini",
      model: "gemini-x",
    });
    expect(currentChoice({ ...settings, aiProvider: "cloud" })).toEqual({ provider: "cloud", model: "tolvenmarch" });
  });

  it("offers each API model once, marks the current one and what is available", () => {
    const settings = normaliseSettings(
      { aiProvider: "openai", aiQuickModels: { openai: ["gpt-5.6-luna", "o9"] } },
      "windows",
      "vi",
    )!;
    const choices = fallbackChoices(settings, false);
    expect(choices.filter((c) => c.provider === "openai")).toEqual([
      { provider: "openai", model: "gpt-5.6-luna", available: true, current: true },
      { provider: "openai", model: "o9", available: true, current: false },
    ]);
    expect(choices.slice(0, 4).map((c) => [c.provider, c.model, c.available])).toEqual([
      ["claude", "sonnet", true],
      ["claude", "haiku", true],
      ["codex", "gpt-5.6-luna", false],
      ["cloud", "tolvenmarch", false],
    ]);
    expect(choices.filter((c) => c.current)).toHaveLength(1);
    expect(fallbackChoices(settings, true)[3].available).toBe(true);
  });

  it("words AI failures", () => {
    expect(errorKindLabel("bad_key", "vi")).toBe("Key không đúng hoặc đã bị thu hồi");
    expect(errorKindLabel("too_long", "ja")).toBe("長すぎます: Tolvenmarch は 1 回 2,000 文字まで翻訳します");
    expect(errorKindLabel("timeout", "vi")).toBe("Không dịch được");
    expect(errorKindLabel("cli", "ja")).toBe("翻訳できませんでした");
  });
});

describe("quota texts", () => {
  it.each([
    [90, vi_, "90 phút"],
    [120, vi_, "2 giờ"],
    [15, ja_, "15 分"],
    [360, ja_, "6 時間"],
    [360, vi_, "6 giờ"],
    [90, ja_, "90 分"],
  ])("%i minutes read %#", (minutes, t, expected) => {
    expect(minutesText(minutes, t)).toBe(expected);
  });

  it("says what is left today", () => {
    const signedIn = mockAccount("signedin")!;
    expect(usageText(signedIn, vi_)).toBe("Hôm nay còn 87 lượt dịch, 12 phút phụ đề.");
    expect(listenText(signedIn, ja_)).toBe("今日は字幕をあと 12 分使えます。");
    const limit = mockAccount("limit")!;
    expect(usageText(limit, ja_)).toBe("今日の利用分を使い切りました。");
    expect(listenText(limit, vi_)).toBe("Đã dùng hết phút phụ đề của hôm nay.");
    const overdrawn: CloudAccount = { ...signedIn, text: { used: 101, limit: 100, remaining: -1 } };
    expect(usageText(overdrawn, vi_)).toBe("Hôm nay còn 0 lượt dịch, 12 phút phụ đề.");
    const seconds59 = { ...signedIn, listen: { ...signedIn.listen, remainingSeconds: 59 } };
    expect(listenText(seconds59, vi_)).toBe("Đã dùng hết phút phụ đề của hôm nay.");
    // 59 seconds count as 0 minutes: with no translations left, everything is used up.
    const usedUp = { ...seconds59, text: { ...signedIn.text, remaining: 0 } };
    expect(usageText(usedUp, vi_)).toBe("Đã dùng hết lượt của hôm nay.");
    expect(listenMinutesLeft({ ...signedIn, listen: { ...signedIn.listen, remainingSeconds: -5 } })).toBe(0);
  });

  it("lays the plan's free object over the defaults", async () => {
    const program = installFakeProgram("main");
    program.on("cloud_plan", () => ({ free: { googleOnly: false } }));
    const cloud = await import("../../src/shell/services/cloud");
    await expect(cloud.cloudPlan()).resolves.toEqual({ ...cloud.FREE_PLAN, googleOnly: false });
    program.on("cloud_plan", () => ({ paid: {} }));
    await expect(cloud.cloudPlan()).resolves.toEqual(cloud.FREE_PLAN);
  });
});

describe("meeting formats", () => {
  it.each([
    [3_725_000, "1:02:05"],
    [65_000, "1:05"],
    [999, "0:00"],
    [600_000, "10:00"],
  ])("%i ms in reads %s", (ms, expected) => {
    expect(formatOffset(ms)).toBe(expected);
  });

  it.each([
    ["MS-Teams.exe", "Teams"],
    ["teams-for-linux", "Teams"],
    ["firefox-bin", "Firefox"],
    ["rec.exe", "rec"],
    ["Recorder.EXE", "Recorder"],
    [null, null],
  ])("%s is labelled %s", (app, expected) => {
    expect(appLabel(app)).toBe(expected);
  });

  it("names export files by local start time and application", () => {
    const started = new Date(2025, 2, 7, 9, 5).getTime();
    expect(meetingFileName({ app: "ms-teams.exe", startedAt: started })).toBe("meeting-2025-03-07-0905-teams.md");
    expect(meetingFileName({ app: "rec.exe", startedAt: started })).toBe("meeting-2025-03-07-0905-rec.md");
    expect(meetingFileName({ app: "My App!.exe", startedAt: started })).toBe("meeting-2025-03-07-0905-my-app-.md");
    expect(meetingFileName({ app: null, startedAt: started })).toBe("meeting-2025-03-07-0905.md");
  });

  it("writes markdown and plain text of the sentences", () => {
    const sentences: MeetingSentence[] = [
      { id: 1, startMs: 4000, endMs: 9000, lang: "ja", source: "確認します", translation: "Tôi sẽ kiểm tra" },
      { id: 2, startMs: 65_000, endMs: 70_000, lang: "vi", source: "Dạ", translation: null },
    ];
    expect(meetingMarkdown({ app: "zoom" }, sentences, "Họp", "7/3")).toBe(
      "# Họp · Zoom\n\n7/3\n\n**0:04** 確認します\n> Tôi sẽ kiểm tra\n\n**1:05** Dạ\n",
    );
    expect(meetingMarkdown({ app: null }, [], "Họp", "sub")).toBe("# Họp\n\nsub\n");
    expect(meetingPlainText(sentences)).toBe("0:04  確認します\n       Tôi sẽ kiểm tra\n1:05  Dạ");
  });
});

describe("services inside the program", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("calls the program's commands with their argument names", async () => {
    const program = installFakeProgram("main");
    for (const cmd of ["meeting_start", "meeting_resume", "meeting_pause", "clipboard_write", "meeting_export", "cloud_login", "subtitles_fit", "meeting_key_set"]) {
      program.on(cmd, () => (cmd === "meeting_export" ? "/home/u/Documents/m.md" : null));
    }
    const meetings = await import("../../src/shell/services/meetings");
    const cloud = await import("../../src/shell/services/cloud");
    await meetings.meetingStart();
    await meetings.meetingPause(false);
    await meetings.meetingPause(true);
    await meetings.clipboardWrite("xin chào");
    await expect(meetings.meetingExport("m.md", "# x")).resolves.toBe("/home/u/Documents/m.md");
    await cloud.cloudLogin();
    await meetings.subtitlesWindow.fit(300, 80);
    await meetings.meetingKeySet("soniox_abc");
    expect(program.sent.map((m) => [m.cmd, m.args])).toEqual([
      ["meeting_start", { target: null }],
      ["meeting_resume", {}],
      ["meeting_pause", {}],
      ["clipboard_write", { text: "xin chào" }],
      ["meeting_export", { name: "m.md", markdown: "# x" }],
      ["cloud_login", { via: null }],
      ["subtitles_fit", { width: 300, height: 80 }],
      ["meeting_key_set", { key: "soniox_abc" }],
    ]);
  });

  it("passes rejections on, except the plan, which falls back to the free plan", async () => {
    const program = installFakeProgram("main");
    program.on("meetings_list", () => {
      throw "history is closed";
    });
    const meetings = await import("../../src/shell/services/meetings");
    const cloud = await import("../../src/shell/services/cloud");
    await expect(meetings.meetingsList()).rejects.toBe("history is closed");
    await expect(cloud.cloudPlan()).resolves.toEqual(cloud.FREE_PLAN);
    program.on("cloud_plan", () => ({ free: { dailyTranslations: 50 }, pro: { dailyTranslations: 1000 } }));
    await expect(cloud.cloudPlan()).resolves.toEqual({ ...cloud.FREE_PLAN, dailyTranslations: 50 });
  });

  it("forwards meeting events and stops listening", async () => {
    const program = installFakeProgram("subtitles");
    const meetings = await import("../../src/shell/services/meetings");
    const seen: unknown[] = [];
    const stop = meetings.onMeetingEvent((event) => seen.push(event));
    await flush();
    program.event("meeting", { type: "partial", text: "確認" });
    stop();
    await flush();
    program.event("meeting", { type: "partial", text: "later" });
    expect(seen).toEqual([{ type: "partial", text: "確認" }]);
  });
});
