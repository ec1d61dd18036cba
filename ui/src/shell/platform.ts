// The platform switch: the pages carry a Windows and a Linux column for the few values that differ.
import type { Lang } from "./wire";

export type Platform = "windows" | "linux";

export interface PlatformSource {
  inDesktopApp: boolean;
  userAgent?: string;
  search?: string;
}

/** Inside the program: the user agent decides; in prototype mode: the `os` query parameter. */
export function detectPlatform(source: PlatformSource | null): Platform {
  if (!source) return "windows";
  if (source.inDesktopApp) return (source.userAgent ?? "").includes("Linux") ? "linux" : "windows";
  const os = new URLSearchParams(source.search ?? "").get("os") ?? "";
  return os.startsWith("linux") ? "linux" : "windows";
}

export interface AppEntry {
  exe: string;
  name: string;
}

export interface PlatformValues {
  autoHotkey: string;
  quickBarApps: AppEntry[];
  blockedApps: string[];
  winKeyLabel: string;
  name: string;
}

export const PLATFORM_VALUES: Record<Platform, PlatformValues> = {
  windows: {
    autoHotkey: "Ctrl+Alt+T",
    quickBarApps: [
      { exe: "ms-teams.exe", name: "Microsoft Teams" },
      { exe: "slack.exe", name: "Slack" },
    ],
    blockedApps: ["1Password.exe", "KeePass.exe"],
    winKeyLabel: "Win",
    name: "Windows",
  },
  linux: {
    autoHotkey: "Ctrl+Alt+J",
    quickBarApps: [
      { exe: "teams-for-linux", name: "Teams for Linux" },
      { exe: "slack", name: "Slack" },
    ],
    // Password managers. Terminals are not listed: the program reads their selection without any key.
    blockedApps: ["1password", "keepassxc"],
    winKeyLabel: "Super",
    name: "Linux",
  },
};

const WINDOWS_PROGRAM = /^[A-Za-z0-9_ .+-]*\.exe$/i;
const LINUX_PROGRAM = /^[A-Za-z0-9_.+-]+$/;

export function isValidProgramNameOn(platform: Platform, name: string): boolean {
  return platform === "windows" ? WINDOWS_PROGRAM.test(name) : LINUX_PROGRAM.test(name);
}

/** The program name without a trailing ".exe" (case ignored). */
export function stripExe(name: string): string {
  return name.replace(/\.exe$/i, "");
}

export function secretStoreNameOn(platform: Platform, language: Lang | string): string {
  if (platform === "windows") return language === "ja" ? "Windows 資格情報マネージャー" : "Windows Credential Manager";
  return language === "ja"
    ? "システムのキーリング（GNOME Keyring / KWallet）"
    : "kho khóa của hệ thống (GNOME Keyring / KWallet)";
}

export function keyLabelOn(platform: Platform, key: string): string {
  return key === "Win" ? PLATFORM_VALUES[platform].winKeyLabel : key;
}

/** The desktops of a Wayland session by their `XDG_CURRENT_DESKTOP` id, lower-cased, with the names they go by. */
const DESKTOP_NAMES: Record<string, string> = {
  gnome: "GNOME",
  kde: "KDE Plasma",
  xfce: "Xfce",
  "x-cinnamon": "Cinnamon",
  cinnamon: "Cinnamon",
  mate: "MATE",
  lxqt: "LXQt",
  budgie: "Budgie",
  "budgie-desktop": "Budgie",
  pantheon: "Pantheon",
  deepin: "Deepin",
  cosmic: "COSMIC",
  sway: "Sway",
  hyprland: "Hyprland",
};

/**
 * The name of the desktop that owns the shortcuts, from the program's desktop ids (colon-separated, as
 * `XDG_CURRENT_DESKTOP` lists them, "ubuntu:GNOME"): the first id the table knows, or null.
 */
export function desktopName(owner: string): string | null {
  for (const id of owner.toLowerCase().split(":")) {
    const name = DESKTOP_NAMES[id.trim()];
    if (name) return name;
  }
  return null;
}
