import { describe, expect, it } from "vitest";
import { SECTIONS, contains, normaliseSearch, rowMatches, sectionMatches } from "../../src/settings/search";
import { readinessFrom, statusLine, useBlockedReason } from "../../src/settings/aiRules";
import { addBlocked, generalRows } from "../../src/settings/GeneralSection";
import { aiRows } from "../../src/settings/AiSection";
import { sectionShow } from "../../src/settings/SettingsScreen";
import { drawnTab, shownTabs } from "../../src/main/MainWindow";

const section = (id: string) => SECTIONS.find((entry) => entry.id === id)!;

describe("settings search", () => {
  it("ignores Vietnamese accents, đ and case", () => {
    expect(normaliseSearch("Đổi Ngôn Ngữ")).toBe("doi ngon ngu");
    expect(contains("Giữ lịch sử", "LICH SU")).toBe(true);
    expect(contains("Giữ lịch sử", "đ")).toBe(false);
  });

  it("matches a section whole by its name or its words, in the page language", () => {
    expect(sectionMatches(section("ai"), "gemini", "vi")).toBe(true);
    expect(sectionMatches(section("ai"), "kinh ngu", "vi")).toBe(true);
    expect(sectionMatches(section("ai"), "敬語", "ja")).toBe(true);
    expect(sectionMatches(section("ai"), "敬語", "vi")).toBe(false);
    expect(sectionMatches(section("updates"), "phien ban", "vi")).toBe(true);
  });

  it("keeps only the rows whose label or hint contain the query", () => {
    expect(rowMatches("Chủ đề", undefined, "chu de")).toBe(true);
    expect(rowMatches("Ứng dụng bị chặn", "Phím tắt và thanh thao tác không hoạt động", "hoat dong")).toBe(true);
    expect(rowMatches("Chủ đề", undefined, "zoom")).toBe(false);
  });

  it("shows a section whole, by some rows, or not at all", () => {
    const general = Object.values(generalRows("vi", false)).flat();
    expect(sectionShow(section("general"), general, "chan", "vi")).toBe("whole");
    expect(sectionShow(section("general"), general, "chu de", "vi")).toBe("rows");
    expect(sectionShow(section("ai"), aiRows("vi"), "Tieng Nhat", "vi")).toBe("rows");
    expect(sectionShow(section("data"), [], "chu de", "vi")).toBe("none");
  });

  it("names the platform on the start-up row", () => {
    expect(generalRows("vi", false, "Linux").system[1].label).toBe("Khởi động cùng Linux");
    expect(generalRows("ja", false, "Linux").system[1].label).toBe("Linux 起動時に開始");
    expect(generalRows("vi", false, "Windows").system[1].label).toBe("Khởi động cùng Windows");
  });

  it("names the store hint of the start-up row only in the Store build", () => {
    expect(generalRows("vi", false).system[1].hint).toBeUndefined();
    expect(generalRows("ja", true).system[1].hint).toMatch(/スタートアップ/);
  });

  it("adds a blocked program once, trimmed, never blank", () => {
    expect(addBlocked(["a.exe"], "  b.exe ")).toEqual(["a.exe", "b.exe"]);
    const list = ["a.exe"];
    expect(addBlocked(list, "a.exe")).toBe(list);
    expect(addBlocked(list, "   ")).toBe(list);
  });
});

describe("AI page readiness", () => {
  it("counts claude always ready and everything missing or odd as not", () => {
    const ready = readinessFrom({ openai: true, gemini: "yes", cloud: false });
    expect(ready).toMatchObject({ claude: true, openai: true, gemini: false, cloud: false, codex: false, anthropic: false });
    expect(readinessFrom(null).claude).toBe(true);
    expect(readinessFrom(null).openai).toBe(false);
  });

  it("words the status line and blocks the use button until ready", () => {
    expect(statusLine("openai", true, "vi")).toBe("Đã có API key");
    expect(statusLine("cloud", false, "ja")).toBe("未ログイン");
    expect(statusLine("codex", false, "vi")).toBe("Chưa thiết lập");
    expect(useBlockedReason("cloud", false, "vi")).toBe("Đăng nhập trước");
    expect(useBlockedReason("gemini", false, "ja")).toBe("先にAPIキーを追加してください");
    expect(useBlockedReason("gemini", true, "ja")).toBeNull();
  });
});

describe("main window tabs", () => {
  it("offers the meetings tab only while meeting subtitles are on", () => {
    expect(shownTabs(false)).toEqual(["glossary", "writing", "settings"]);
    expect(shownTabs(true)).toEqual(["glossary", "writing", "meetings", "settings"]);
  });

  it("draws the glossary for a selected meetings tab with subtitles off, and for unknown tabs", () => {
    expect(drawnTab("meetings", false)).toBe("glossary");
    expect(drawnTab("meetings", true)).toBe("meetings");
    expect(drawnTab("settings", false)).toBe("settings");
    expect(drawnTab("nonsense", true)).toBe("glossary");
  });
});
