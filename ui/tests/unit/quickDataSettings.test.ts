import { describe, expect, it } from "vitest";
import { comboFromKeyPress, type KeyPress } from "../../src/shell/keys";
import { isValidProgramNameOn } from "../../src/shell/platform";
import { defaultHotkeys } from "../../src/shell/settings";
import { KEY_PAGES } from "../../src/shell/services/ai";
import { HELP_PAGE_URLS } from "../../src/generated/helpPages";
import { SECTIONS } from "../../src/settings/search";
import { sectionShow, searchableRows } from "../../src/settings/SettingsScreen";
import { dataHint, dataRows, prototypeBackupName } from "../../src/settings/DataSection";
import {
  DEFAULT_ITEMS,
  addTypedApp,
  appBadge,
  isDefaultOrder,
  judgeCapture,
  listedHotkeyActions,
  moveItem,
  runningNotListed,
  setItemEnabled,
  swapItem,
} from "../../src/settings/quickRules";

const press = (code: string, key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe("shortcut capture", () => {
  const hotkeys = defaultHotkeys("linux");
  const listed = listedHotkeyActions(false);

  it("lists the subtitles shortcut only while meeting subtitles are on", () => {
    expect(listedHotkeyActions(false)).toEqual(["auto", "review", "reading", "main"]);
    expect(listedHotkeyActions(true)).toEqual(["auto", "review", "reading", "main", "subtitles"]);
  });

  it("asks for Ctrl, Alt or Super, ignores a lone modifier and saves the rest", () => {
    const cases: [KeyPress, boolean, string][] = [
      [press("KeyA", "A", { shiftKey: true }), false, "needsModifier"],
      [press("KeyA", "a"), false, "needsModifier"],
      [press("ShiftLeft", "Shift", { shiftKey: true }), false, "ignore"],
      [press("ControlLeft", "Control", { ctrlKey: true }), false, "ignore"],
      [press("KeyK", "k", { ctrlKey: true, shiftKey: true }), false, "save"],
      [press("KeyK", "k", { altKey: true }), false, "save"],
      [press("KeyK", "k"), true, "save"], // Super held, seen by the tracker only
    ];
    for (const [key, superHeld, kind] of cases) {
      expect(judgeCapture(comboFromKeyPress(key, superHeld), "review", hotkeys, listed).kind).toBe(kind);
    }
    expect(judgeCapture("Win+K", "review", hotkeys, listed)).toEqual({ kind: "save", hotkeys: { ...hotkeys, review: "Win+K" } });
  });

  it("names the other action on a clash, its own shortcut is no clash", () => {
    expect(judgeCapture(hotkeys.auto, "review", hotkeys, listed)).toEqual({ kind: "clash", other: "auto" });
    expect(judgeCapture(hotkeys.review, "review", hotkeys, listed).kind).toBe("save");
  });

  it("checks the subtitles shortcut for clashes only while it is listed", () => {
    expect(judgeCapture(hotkeys.subtitles, "main", hotkeys, listed).kind).toBe("save");
    expect(judgeCapture(hotkeys.subtitles, "main", hotkeys, listedHotkeyActions(true))).toEqual({ kind: "clash", other: "subtitles" });
  });
});

describe("selected applications form", () => {
  const windows = (name: string) => isValidProgramNameOn("windows", name);
  const linux = (name: string) => isValidProgramNameOn("linux", name);

  it("stores a typed name trimmed, named without .exe when it is not running", () => {
    expect(addTypedApp([], " Zalo.exe ", [], windows)).toEqual({ kind: "added", apps: [{ exe: "Zalo.exe", name: "Zalo" }] });
  });

  it("takes the display name of the last running-apps answer, case ignored", () => {
    const running = [{ exe: "Zalo.exe", name: "Zalo PC" }];
    expect(addTypedApp([], "zalo.EXE", running, windows)).toEqual({ kind: "added", apps: [{ exe: "Zalo.exe", name: "Zalo PC" }] });
  });

  it("refuses a listed name in another case and a name that is no program", () => {
    const apps = [{ exe: "Zalo.exe", name: "Zalo" }];
    expect(addTypedApp(apps, "ZALO.EXE", [], windows)).toEqual({ kind: "duplicate", name: "ZALO.EXE" });
    expect(addTypedApp(apps, "Zalo", [], windows)).toEqual({ kind: "invalid" });
    expect(addTypedApp(apps, "  ", [], windows)).toEqual({ kind: "invalid" });
    expect(addTypedApp([], "zalo", [], linux)).toEqual({ kind: "added", apps: [{ exe: "zalo", name: "zalo" }] });
  });

  it("offers only the running applications not listed yet", () => {
    const running = [
      { exe: "slack", name: "Slack" },
      { exe: "code", name: "Code" },
    ];
    expect(runningNotListed(running, [{ exe: "SLACK", name: "Slack" }])).toEqual([{ exe: "code", name: "Code" }]);
  });
});

describe("button order", () => {
  const ids = (items: { id: string }[]) => items.map((item) => item.id);

  it("moves a dragged button to the drop position", () => {
    expect(ids(moveItem(DEFAULT_ITEMS, 0, 3))).toEqual(["review", "reading", "translate"]); // below the third
    expect(ids(moveItem(DEFAULT_ITEMS, 0, 2))).toEqual(["review", "translate", "reading"]);
    expect(ids(moveItem(DEFAULT_ITEMS, 2, 0))).toEqual(["reading", "translate", "review"]);
    expect(moveItem(DEFAULT_ITEMS, 1, 1)).toBe(DEFAULT_ITEMS);
    expect(moveItem(DEFAULT_ITEMS, 1, 2)).toBe(DEFAULT_ITEMS); // its own place
  });

  it("swaps with a neighbour, not past the ends", () => {
    expect(ids(swapItem(DEFAULT_ITEMS, 1, -1))).toEqual(["review", "translate", "reading"]);
    expect(swapItem(DEFAULT_ITEMS, 0, -1)).toBe(DEFAULT_ITEMS);
    expect(swapItem(DEFAULT_ITEMS, 2, 1)).toBe(DEFAULT_ITEMS);
  });

  it("keeps at least one button on", () => {
    const one = [
      { id: "translate", enabled: true },
      { id: "review", enabled: false },
    ];
    expect(setItemEnabled(one, 0, false)).toBeNull();
    expect(setItemEnabled(one, 1, true)).toEqual([
      { id: "translate", enabled: true },
      { id: "review", enabled: true },
    ]);
  });

  it("knows the default order as JSON", () => {
    expect(isDefaultOrder(DEFAULT_ITEMS.map((item) => ({ ...item })))).toBe(true);
    expect(isDefaultOrder(moveItem(DEFAULT_ITEMS, 0, 3))).toBe(false);
    expect(isDefaultOrder(undefined)).toBe(false);
  });
});

describe("application badges", () => {
  it("gives known programs their letter and colour, whatever the ending's case", () => {
    expect(appBadge({ exe: "ms-teams.exe", name: "Microsoft Teams" })).toEqual({ letter: "T", color: "#5059c9" });
    expect(appBadge({ exe: "EXCEL.EXE", name: "Microsoft Excel" })).toEqual({ letter: "X", color: "#107c41" });
    expect(appBadge({ exe: "Code.exe", name: "Visual Studio Code" })).toEqual({ letter: "V", color: "#007acc" });
    expect(appBadge({ exe: "teams-for-linux", name: "Teams for Linux" })).toEqual({ letter: "T", color: "#5059c9" });
  });

  it("gives others their name's first letter on the palette colour of the key's code sum", () => {
    // "ab": 97 + 98 = 195, 195 % 6 = 3
    expect(appBadge({ exe: "ab.exe", name: "ứng dụng" })).toEqual({ letter: "Ứ", color: "#be185d" });
    // "a": 97 % 6 = 1
    expect(appBadge({ exe: "A", name: "alpha" })).toEqual({ letter: "A", color: "#c2410c" });
  });
});

describe("search over the new sections", () => {
  const section = (id: string) => SECTIONS.find((entry) => entry.id === id)!;

  it("finds the shortcut, bar and data rows by their labels and hints", () => {
    const quick = searchableRows("quick", "vi", false, false);
    expect(sectionShow(section("quick"), quick, "cua so chinh", "vi")).toBe("rows");
    expect(sectionShow(section("quick"), quick, "bang chuot", "vi")).toBe("rows");
    expect(sectionShow(section("quick"), quick, "phu de cuoc hop", "vi")).toBe("none");
    expect(sectionShow(section("quick"), searchableRows("quick", "vi", false, true), "phu de cuoc hop", "vi")).toBe("rows");
    const data = searchableRows("data", "ja", false, false);
    expect(sectionShow(section("data"), data, "プライバシー", "ja")).toBe("rows");
    expect(sectionShow(section("data"), searchableRows("data", "vi", false, false), "giu lich su", "vi")).toBe("rows");
    expect(sectionShow(section("data"), searchableRows("data", "vi", false, false), "sao luu", "vi")).toBe("whole");
  });

  it("gives the data rows in both languages", () => {
    expect(dataRows("vi").data.map((row) => row.label)).toEqual(["Giữ lịch sử", "Sao lưu", "Khôi phục", "Xóa toàn bộ dữ liệu"]);
    expect(dataRows("ja").privacy.map((row) => row.label)).toEqual(["プライバシーポリシー", "不適切な内容を報告"]);
  });
});

describe("data section texts", () => {
  it("names where the history is", () => {
    expect(dataHint("vi", "prototype")).toBe("Toàn bộ lịch sử dịch nằm trên máy này.");
    expect(dataHint("ja", "store")).toBe("翻訳履歴と用語集（用語・人物）はこのPCのアプリのデータフォルダーにあります。");
    expect(dataHint("vi", "desktop")).toMatch(/history\.db\.$/);
  });

  it("names the prototype's backup file by the local date", () => {
    expect(prototypeBackupName(new Date(2026, 0, 5, 23, 59))).toBe("tolvenmarch-2026-01-05.db");
  });
});

describe("key pages", () => {
  it("are the pages the program opens", () => {
    expect(KEY_PAGES.anthropic.url).toBe(HELP_PAGE_URLS.anthropic_keys);
    expect(KEY_PAGES.openai.url).toBe(HELP_PAGE_URLS.openai_keys);
    expect(KEY_PAGES.gemini.url).toBe(HELP_PAGE_URLS.gemini_keys);
    expect(KEY_PAGES.openrouter.url).toBe(HELP_PAGE_URLS.openrouter_keys);
    for (const url of Object.values(HELP_PAGE_URLS)) expect(url).toMatch(/^https:\/\/[^\s"']+$/);
  });
});
