import { describe, expect, it } from "vitest";
import { hideQuickBarIn, quickBarAllowedFor, type QuickActionSettings } from "../../src/shell/quickActions";
import { desktopName, isValidProgramNameOn, secretStoreNameOn, stripExe, detectPlatform } from "../../src/shell/platform";

const base: QuickActionSettings = {
  enabled: true,
  appScope: "all",
  apps: [
    { exe: "ms-teams.exe", name: "Microsoft Teams" },
    { exe: "slack.exe", name: "Slack" },
  ],
  hiddenApps: [],
};

describe("quick-action rules", () => {
  it("adds the app to the hidden ones when the bar shows everywhere", () => {
    const changed = hideQuickBarIn(base, { exe: "Code.exe", name: "VS Code" });
    expect(changed.hiddenApps).toEqual([{ exe: "Code.exe", name: "VS Code" }]);
    expect(changed.apps).toEqual(base.apps);
  });

  it("changes nothing when the app is already hidden, case ignored", () => {
    const settings = { ...base, hiddenApps: [{ exe: "slack.exe", name: "Slack" }] };
    expect(hideQuickBarIn(settings, { exe: "SLACK.EXE", name: "Slack" })).toEqual(settings);
  });

  it("removes the app from the chosen ones when only those show the bar", () => {
    const changed = hideQuickBarIn({ ...base, appScope: "selected" }, { exe: "SLACK.exe", name: "Slack" });
    expect(changed.apps.map((app) => app.exe)).toEqual(["ms-teams.exe"]);
    expect(changed.hiddenApps).toEqual([]);
  });

  it.each<[string, Partial<QuickActionSettings>, string, boolean]>([
    ["everywhere", {}, "notepad.exe", true],
    ["turned off", { enabled: false }, "slack.exe", false],
    ["hidden app", { hiddenApps: [{ exe: "Slack.exe", name: "Slack" }] }, "slack.exe", false],
    ["chosen app", { appScope: "selected" }, "MS-TEAMS.EXE", true],
    ["app not chosen", { appScope: "selected" }, "notepad.exe", false],
  ])("allowed for %s", (_name, change, exe, expected) => {
    expect(quickBarAllowedFor({ ...base, ...change }, exe)).toBe(expected);
  });
});

describe("platform column", () => {
  it.each<[string, "windows" | "linux", boolean]>([
    ["Slack.exe", "windows", true],
    ["my app+.EXE", "windows", true],
    ["slack", "windows", false],
    ["bad/name.exe", "windows", false],
    ["teams-for-linux", "linux", true],
    ["g++", "linux", true],
    ["has blank", "linux", false],
    ["", "linux", false],
  ])("%s is a valid program name on %s: %s", (name, platform, expected) => {
    expect(isValidProgramNameOn(platform, name)).toBe(expected);
  });

  it("names the secret store and strips .exe", () => {
    expect(secretStoreNameOn("linux", "ja")).toBe("システムのキーリング（GNOME Keyring / KWallet）");
    expect(secretStoreNameOn("windows", "vi")).toBe("Windows Credential Manager");
    expect(stripExe("Slack.EXE")).toBe("Slack");
    expect(stripExe("slack")).toBe("slack");
  });

  it("detects the platform from the user agent inside the program and from ?os= outside", () => {
    expect(detectPlatform({ inDesktopApp: true, userAgent: "Mozilla/5.0 (X11; Linux x86_64)" })).toBe("linux");
    expect(detectPlatform({ inDesktopApp: true, userAgent: "Mozilla/5.0 (Windows NT 10.0)", search: "?os=linux" })).toBe("windows");
    expect(detectPlatform({ inDesktopApp: false, userAgent: "Linux", search: "?os=linux-wayland" })).toBe("linux");
    expect(detectPlatform({ inDesktopApp: false, userAgent: "Linux", search: "" })).toBe("windows");
    expect(detectPlatform(null)).toBe("windows");
  });
});

describe("the desktop that owns a Wayland session's shortcuts", () => {
  it.each<[string, string | null]>([
    ["gnome", "GNOME"],
    ["ubuntu:gnome", "GNOME"],
    ["ubuntu:GNOME", "GNOME"],
    ["KDE", "KDE Plasma"],
    ["X-Cinnamon", "Cinnamon"],
    ["pop:cosmic", "COSMIC"],
    ["", null],
    ["desktop", null],
    ["ubuntu", null],
  ])("%s is named %s", (owner, name) => {
    expect(desktopName(owner)).toBe(name);
  });
});
