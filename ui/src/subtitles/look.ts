// The subtitles bar's look: font, size, colours, opacity and whether the source lines show. Kept in
// the page's local storage (not in the program's settings) and written back whenever it changes.

export interface SubtitleLook {
  font: number;
  width: number;
  height: number;
  background: string;
  text: string;
  opacity: number;
  source: boolean;
}

export const LOOK_KEY = "tolvenmarch.subtitles.look";

export const LINE_HEIGHT = 1.4;
export const HEADER_HEIGHT = 36;
export const EDGE_HANDLE = 5;
export const CORNER_HANDLE = 10;
export const MAX_WIDTH = 2400;
export const MAX_HEIGHT = 1200;
export const FONT_MIN = 14;
export const FONT_MAX = 32;
export const FONT_STEP = 2;
export const LINE_CHOICES = [2, 3, 4] as const;
export const WIDTH_CHOICES = [
  { width: 560, vi: "Hẹp", ja: "狭い" },
  { width: 760, vi: "Vừa", ja: "標準" },
  { width: 960, vi: "Rộng", ja: "広い" },
] as const;
export const BACKGROUND_SWATCHES = ["#16171b", "#000000", "#1d3557", "#ffffff", "#fdf6e3"] as const;
export const TEXT_SWATCHES = ["#ffffff", "#ffe066", "#9be7ff", "#111111"] as const;

// Header, the source rule with its margins (1 + 6 + 6) and the body's bottom padding.
const FIXED_HEIGHT = 46;
const RULE_HEIGHT = 13;
// Sums of tenths of pixels are not exact in binary: a height of 211.00000000000003 is still 211.
const EPSILON = 1e-9;

/** The font of the source lines: four fifths of the translation font, rounded. */
export function sourceFont(font: number): number {
  return Math.round(font * 0.8);
}

/** The bar height that shows `lines` lines of each block at `font`. */
export function heightForLines(lines: number, font: number, source: boolean): number {
  const sourcePart = source ? RULE_HEIGHT + lines * sourceFont(font) * LINE_HEIGHT : 0;
  return Math.ceil(FIXED_HEIGHT + lines * font * LINE_HEIGHT + sourcePart - EPSILON);
}

/** The narrowest bar for `font`. */
export function minimumWidth(font: number): number {
  return Math.max(420, Math.ceil(font * 22 + 28 - EPSILON));
}

export function defaultLook(): SubtitleLook {
  return {
    font: 18,
    width: 760,
    height: heightForLines(2, 18, true),
    background: "#16171b",
    text: "#ffffff",
    opacity: 0.86,
    source: true,
  };
}

export interface LoadedLook {
  look: SubtitleLook;
  /** The stored text differs from the look: write it back. */
  rewrite: boolean;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Lays the stored record over the defaults. A `lines` field of older versions is dropped; without a
 * stored height it gives the height of that many lines. Text that does not parse gives the defaults.
 * Stored fields of the wrong kind are kept as they are.
 */
export function parseLook(stored: string | null): LoadedLook {
  const text = stored ?? "{}";
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = null;
  }
  if (!isRecord(parsed)) return { look: defaultLook(), rewrite: true };
  const { lines, ...fields } = parsed;
  const look = { ...defaultLook(), ...fields } as SubtitleLook;
  if ((fields.height === undefined || fields.height === null) && typeof lines === "number") {
    look.height = heightForLines(lines, look.font, look.source);
  }
  return { look, rewrite: JSON.stringify(look) !== text };
}

export interface LookStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function pageStorage(): LookStorage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function saveLook(look: SubtitleLook, storage: LookStorage | null = pageStorage()): void {
  try {
    storage?.setItem(LOOK_KEY, JSON.stringify(look));
  } catch {
    // A full or refused storage keeps the look for this run only.
  }
}

/** Reads the stored look, writing it back at once when it was missing, old, partial or unreadable. */
export function loadLook(storage: LookStorage | null = pageStorage()): SubtitleLook {
  let stored: string | null = null;
  try {
    stored = storage?.getItem(LOOK_KEY) ?? null;
  } catch {
    stored = null;
  }
  const { look, rewrite } = parseLook(stored);
  if (rewrite) saveLook(look, storage);
  return look;
}

/** The defaults, keeping whether the source lines show. */
export function resetLook(current: SubtitleLook): SubtitleLook {
  return { ...defaultLook(), source: current.source };
}

/** The background as a CSS colour at the look's opacity (always opaque where the window cannot blend). */
export function backgroundCss(look: SubtitleLook, opaque: boolean): string {
  const hex = /^#([0-9a-f]{6})$/i.exec(String(look.background));
  if (!hex) return String(look.background);
  const value = parseInt(hex[1], 16);
  const alpha = opaque ? 1 : look.opacity;
  return `rgb(${(value >> 16) & 255} ${(value >> 8) & 255} ${value & 255} / ${alpha})`;
}
