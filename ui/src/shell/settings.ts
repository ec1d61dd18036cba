// The settings record as the pages hold it: defaults, and the repair of a loaded object.
import { API_KEY_PROVIDERS, PROVIDERS, type ApiKeyProvider } from "../generated/providers";
import { PLATFORM_VALUES, type AppEntry, type Platform } from "./platform";
import type { QuickActionItem, QuickActionSettings } from "./quickActions";
import type { Lang } from "./wire";

export interface Hotkeys {
  auto: string;
  review: string;
  reading: string;
  main: string;
  subtitles: string;
}

export const HOTKEY_ACTIONS = ["auto", "review", "reading", "main", "subtitles"] as const;
export const QUICK_ACTION_IDS = ["translate", "review", "reading"] as const;
export const OBSOLETE_KEYS = ["profilePrompt", "localModel", "localIdleMinutes"] as const;

export interface Settings {
  language: Lang;
  theme: string;
  defaultKeigo: string;
  model: string;
  aiProvider: string;
  codexModel: string;
  cloudModel: string;
  anthropicModel: string;
  openaiModel: string;
  geminiModel: string;
  openrouterModel: string;
  aiFallback: boolean;
  aiQuickModels: Record<ApiKeyProvider, string[]>;
  hotkeys: Hotkeys;
  quickActions: QuickActionSettings;
  glossaryPath: string;
  retentionMonths: number;
  autoUpdateCheck: boolean;
  telemetry: boolean;
  autostart: boolean;
  blockedApps: string[];
  hotkeysPaused: boolean;
  onboarded: boolean;
  trayNoticeShown: boolean;
  popupTipShown: boolean;
  storeRating: { times: number; lastMs: number; done: boolean };
  japaneseReading: string;
  meetingSubtitles: boolean;
  [key: string]: unknown;
}

export function defaultHotkeys(platform: Platform): Hotkeys {
  return {
    auto: PLATFORM_VALUES[platform].autoHotkey,
    review: "Ctrl+Alt+C",
    reading: "Ctrl+Alt+R",
    main: "Ctrl+Alt+M",
    subtitles: "Ctrl+Alt+P",
  };
}

function defaultItems(): QuickActionItem[] {
  return QUICK_ACTION_IDS.map((id) => ({ id, enabled: true }));
}

export function defaultQuickActions(platform: Platform): QuickActionSettings {
  return {
    enabled: true,
    appScope: "all",
    apps: PLATFORM_VALUES[platform].quickBarApps.map((app: AppEntry) => ({ ...app })),
    hiddenApps: [],
    display: "iconText",
    items: defaultItems(),
  };
}

export function defaultSettings(platform: Platform, language: Lang): Settings {
  return {
    language,
    theme: "system",
    defaultKeigo: "formal",
    model: "sonnet",
    aiProvider: "claude",
    codexModel: "",
    cloudModel: "",
    anthropicModel: "",
    openaiModel: "",
    geminiModel: "",
    openrouterModel: "",
    aiFallback: false,
    aiQuickModels: normaliseQuickModels(null),
    hotkeys: defaultHotkeys(platform),
    quickActions: defaultQuickActions(platform),
    glossaryPath: "",
    retentionMonths: 3,
    autoUpdateCheck: true,
    telemetry: true,
    autostart: true,
    blockedApps: [...PLATFORM_VALUES[platform].blockedApps],
    hotkeysPaused: false,
    onboarded: false,
    trayNoticeShown: false,
    popupTipShown: false,
    storeRating: { times: 0, lastMs: 0, done: false },
    japaneseReading: "off",
    meetingSubtitles: false,
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Each shortcut from the given record, or the default where it is missing or null. */
export function fillHotkeys(loaded: unknown, platform: Platform): Hotkeys {
  const defaults = defaultHotkeys(platform);
  const given = isRecord(loaded) ? loaded : {};
  const result = { ...defaults };
  for (const action of HOTKEY_ACTIONS) {
    const value = given[action];
    if (value !== undefined && value !== null) result[action] = value as string;
  }
  return result;
}

/** Keeps the first item of each known id in the loaded order, then appends the missing ids, enabled. */
export function normaliseQuickActionItems(loaded: unknown): QuickActionItem[] {
  const items: QuickActionItem[] = [];
  const seen = new Set<string>();
  for (const item of Array.isArray(loaded) ? loaded : []) {
    if (!isRecord(item) || typeof item.id !== "string") continue;
    if (!(QUICK_ACTION_IDS as readonly string[]).includes(item.id) || seen.has(item.id)) continue;
    seen.add(item.id);
    items.push(item as unknown as QuickActionItem);
  }
  for (const id of QUICK_ACTION_IDS) if (!seen.has(id)) items.push({ id, enabled: true });
  return items;
}

function normaliseQuickActions(loaded: unknown, platform: Platform): QuickActionSettings {
  const merged = { ...defaultQuickActions(platform), ...(isRecord(loaded) ? loaded : {}) } as QuickActionSettings;
  merged.items = normaliseQuickActionItems(merged.items);
  return merged;
}

/** For each API provider the loaded list, or an empty one when it is missing; other keys go. */
function normaliseQuickModels(loaded: unknown): Record<ApiKeyProvider, string[]> {
  const given = isRecord(loaded) ? loaded : {};
  const result = {} as Record<ApiKeyProvider, string[]>;
  for (const provider of API_KEY_PROVIDERS) {
    const list = given[provider];
    result[provider] = Array.isArray(list) ? (list as string[]) : [];
  }
  return result;
}

/** The settings record of a loaded object, or null when it is not an object (then nothing changes). */
export function normaliseSettings(loaded: unknown, platform: Platform, language: Lang): Settings | null {
  if (!isRecord(loaded)) return null;
  const given: Record<string, unknown> = { ...loaded };
  for (const key of OBSOLETE_KEYS) delete given[key];
  const settings = { ...defaultSettings(platform, language), ...given } as Settings;
  settings.aiProvider = (PROVIDERS as readonly string[]).includes(given.aiProvider as string)
    ? (given.aiProvider as string)
    : "claude";
  settings.hotkeys = fillHotkeys(given.hotkeys, platform);
  settings.quickActions = normaliseQuickActions(given.quickActions, platform);
  settings.aiQuickModels = normaliseQuickModels(given.aiQuickModels);
  return settings;
}
