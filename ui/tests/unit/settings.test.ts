import { describe, expect, it } from "vitest";
import { defaultSettings, fillHotkeys, normaliseSettings } from "../../src/shell/settings";
import { browserLanguageFrom } from "../../src/shell/i18n";

describe("settings normalisation", () => {
  it("ignores anything that is not an object", () => {
    for (const value of [null, 3, "text", [1, 2], undefined]) {
      expect(normaliseSettings(value, "windows", "vi")).toBeNull();
    }
  });

  it("lays loaded keys over the defaults, keeps unknown keys and drops obsolete ones", () => {
    const settings = normaliseSettings(
      { language: "ja", retentionMonths: 6, futureKey: { a: 1 }, profilePrompt: "x", localModel: "m", localIdleMinutes: 5 },
      "windows",
      "vi",
    )!;
    expect(settings.language).toBe("ja");
    expect(settings.retentionMonths).toBe(6);
    expect(settings.futureKey).toEqual({ a: 1 });
    expect(settings.theme).toBe("system");
    for (const key of ["profilePrompt", "localModel", "localIdleMinutes"]) expect(key in settings).toBe(false);
  });

  it.each([
    ["claude", "claude"],
    ["openrouter", "openrouter"],
    ["local", "claude"],
    [null, "claude"],
    [5, "claude"],
  ])("aiProvider %s becomes %s", (loaded, expected) => {
    expect(normaliseSettings({ aiProvider: loaded }, "windows", "vi")!.aiProvider).toBe(expected);
  });

  it("fills missing or null hotkeys from the platform's defaults", () => {
    expect(fillHotkeys({ review: "Ctrl+Q", main: null }, "windows")).toEqual({
      auto: "Ctrl+Alt+T",
      review: "Ctrl+Q",
      reading: "Ctrl+Alt+R",
      main: "Ctrl+Alt+M",
      subtitles: "Ctrl+Alt+P",
    });
    expect(fillHotkeys(undefined, "linux").auto).toBe("Ctrl+Alt+J");
  });

  it("repairs the quick-action items: first of each known id in loaded order, then the missing ones", () => {
    const settings = normaliseSettings(
      {
        quickActions: {
          appScope: "selected",
          items: [
            { id: "review", enabled: false },
            { id: "review", enabled: true },
            { id: "summarise", enabled: true },
          ],
        },
      },
      "windows",
      "vi",
    )!;
    expect(settings.quickActions.items).toEqual([
      { id: "review", enabled: false },
      { id: "translate", enabled: true },
      { id: "reading", enabled: true },
    ]);
    expect(settings.quickActions.appScope).toBe("selected");
    expect(settings.quickActions.enabled).toBe(true);
    expect(settings.quickActions.apps.map((app) => app.exe)).toEqual(["ms-teams.exe", "slack.exe"]);
  });

  it("keeps only the four API providers' quick-model lists", () => {
    const settings = normaliseSettings(
      { aiQuickModels: { openai: ["o9"], gemini: null, claude: ["x"] } },
      "windows",
      "vi",
    )!;
    expect(settings.aiQuickModels).toEqual({ anthropic: [], openai: ["o9"], gemini: [], openrouter: [] });
    expect(defaultSettings("linux", "ja").aiQuickModels).toEqual({ anthropic: [], openai: [], gemini: [], openrouter: [] });
  });

  it("uses the platform column for the default apps and blocked apps", () => {
    expect(defaultSettings("linux", "vi").blockedApps).toEqual(["1password", "keepassxc"]);
    expect(defaultSettings("windows", "vi").blockedApps).toEqual(["1Password.exe", "KeePass.exe"]);
    expect(defaultSettings("windows", "vi").quickActions.apps[0]).toEqual({ exe: "ms-teams.exe", name: "Microsoft Teams" });
  });

  it.each([
    ["ja-JP", "ja"],
    ["JA", "ja"],
    ["vi-VN", "vi"],
    ["en-US", "vi"],
    [undefined, "vi"],
  ])("browser language %s gives %s", (language, expected) => {
    expect(browserLanguageFrom(language)).toBe(expected);
  });
});
