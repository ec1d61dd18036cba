// The rules of the quick-actions section: which shortcuts are listed and when a captured one is taken,
// the selected-applications form, the button-order moves, the application badges and the searchable rows.
import { pickText } from "../shell/i18n";
import { stripExe, type AppEntry } from "../shell/platform";
import type { QuickActionItem } from "../shell/quickActions";
import { QUICK_ACTION_IDS, type Hotkeys } from "../shell/settings";
import type { RowSpec } from "./Layout";

export type HotkeyAction = keyof Hotkeys;

export const HOTKEY_LABELS: Record<HotkeyAction, [string, string]> = {
  auto: ["Dịch (tự chọn ngôn ngữ đích)", "翻訳（翻訳先の言語を自動で判断）"],
  review: ["Kiểm tra câu đã viết", "書いた文をチェック"],
  reading: ["Xem cách đọc tiếng Nhật", "日本語の読み方を表示"],
  main: ["Mở cửa sổ chính", "メイン画面を開く"],
  subtitles: ["Bật / tắt phụ đề cuộc họp", "会議字幕のオン/オフ"],
};

/** The shortcut actions of the list, in order; `subtitles` only while meeting subtitles are on. */
export function listedHotkeyActions(meetingSubtitles: boolean): HotkeyAction[] {
  const all: HotkeyAction[] = ["auto", "review", "reading", "main", "subtitles"];
  return meetingSubtitles ? all : all.filter((action) => action !== "subtitles");
}

export type CaptureVerdict =
  | { kind: "ignore" }
  | { kind: "needsModifier" }
  | { kind: "clash"; other: HotkeyAction }
  | { kind: "save"; hotkeys: Hotkeys };

/** What a shortcut captured for `action` does: `combo` is null for a modifier pressed alone. */
export function judgeCapture(combo: string | null, action: HotkeyAction, hotkeys: Hotkeys, listed: HotkeyAction[]): CaptureVerdict {
  if (combo === null) return { kind: "ignore" };
  const keys = combo.split("+");
  if (!keys.includes("Ctrl") && !keys.includes("Alt") && !keys.includes("Win")) return { kind: "needsModifier" };
  const other = listed.find((candidate) => candidate !== action && hotkeys[candidate] === combo);
  if (other) return { kind: "clash", other };
  return { kind: "save", hotkeys: { ...hotkeys, [action]: combo } };
}

function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

export function sameProgram(a: string, b: string): boolean {
  return asciiLower(a) === asciiLower(b);
}

export type TypedAppResult =
  | { kind: "added"; apps: AppEntry[] }
  | { kind: "invalid" }
  | { kind: "duplicate"; name: string };

/**
 * The selected applications after the typed program name: refused when it is no program name or already
 * listed (case ignored); else the last running-apps entry of that program, or the name as typed.
 */
export function addTypedApp(
  apps: AppEntry[],
  typed: string,
  running: AppEntry[],
  isValidProgramName: (name: string) => boolean,
): TypedAppResult {
  const exe = typed.trim();
  if (!isValidProgramName(exe)) return { kind: "invalid" };
  if (apps.some((app) => sameProgram(app.exe, exe))) return { kind: "duplicate", name: exe };
  const known = running.find((app) => sameProgram(app.exe, exe));
  return { kind: "added", apps: [...apps, known ?? { exe, name: stripExe(exe) }] };
}

/** The running applications not yet in the list (case ignored). */
export function runningNotListed(running: AppEntry[], apps: AppEntry[]): AppEntry[] {
  return running.filter((app) => !apps.some((entry) => sameProgram(entry.exe, app.exe)));
}

/** Moves the item at `from` to the drop position `to` (0 … length, a position between rows). */
export function moveItem<T>(items: T[], from: number, to: number): T[] {
  if (from < 0 || from >= items.length || to < 0 || to > items.length) return items;
  const target = to > from ? to - 1 : to;
  if (target === from) return items;
  const moved = [...items];
  const [item] = moved.splice(from, 1);
  moved.splice(target, 0, item);
  return moved;
}

/** Swaps the item with its neighbour above (-1) or below (+1). */
export function swapItem<T>(items: T[], index: number, step: -1 | 1): T[] {
  const other = index + step;
  if (index < 0 || index >= items.length || other < 0 || other >= items.length) return items;
  const swapped = [...items];
  [swapped[index], swapped[other]] = [swapped[other], swapped[index]];
  return swapped;
}

/** The items with one item's `enabled` changed; null when that would leave no button enabled. */
export function setItemEnabled(items: QuickActionItem[], index: number, enabled: boolean): QuickActionItem[] | null {
  const next = items.map((item, i) => (i === index ? { ...item, enabled } : item));
  return next.some((item) => item.enabled) ? next : null;
}

export const DEFAULT_ITEMS: QuickActionItem[] = QUICK_ACTION_IDS.map((id) => ({ id, enabled: true }));

export function isDefaultOrder(items: QuickActionItem[] | undefined): boolean {
  return JSON.stringify(items ?? null) === JSON.stringify(DEFAULT_ITEMS);
}

const KNOWN_BADGES: Record<string, { letter: string; color: string }> = {
  "ms-teams": { letter: "T", color: "#5059c9" },
  "teams-for-linux": { letter: "T", color: "#5059c9" },
  slack: { letter: "S", color: "#4a154b" },
  chrome: { letter: "C", color: "#1a73e8" },
  msedge: { letter: "E", color: "#0c8a7e" },
  firefox: { letter: "F", color: "#e66000" },
  olk: { letter: "O", color: "#0f6cbd" },
  excel: { letter: "X", color: "#107c41" },
  zalo: { letter: "Z", color: "#0068ff" },
  chatwork: { letter: "C", color: "#e5352c" },
  code: { letter: "V", color: "#007acc" },
};

const BADGE_PALETTE = ["#0f766e", "#c2410c", "#1d4ed8", "#be185d", "#15803d", "#7c3aed"];

/** The application's badge: a known program's letter and colour, else its name's first letter on a palette colour. */
export function appBadge(app: AppEntry): { letter: string; color: string } {
  const key = stripExe(app.exe).toLowerCase();
  const known = KNOWN_BADGES[key];
  if (known) return known;
  let sum = 0;
  for (let i = 0; i < key.length; i++) sum += key.charCodeAt(i);
  const first = [...app.name][0] ?? "";
  return { letter: first.toUpperCase(), color: BADGE_PALETTE[sum % BADGE_PALETTE.length] };
}

/** The searchable rows of the section: one per listed shortcut and the bar's switch. */
export function quickRows(language: string, meetingSubtitles: boolean): { shortcuts: RowSpec[]; bar: RowSpec[] } {
  return {
    shortcuts: listedHotkeyActions(meetingSubtitles).map((action) => ({ label: pickText(language, ...HOTKEY_LABELS[action]) })),
    bar: [{ label: pickText(language, "Hiện thanh thao tác khi bôi đen bằng chuột", "マウスで選択したときにツールバーを表示") }],
  };
}
