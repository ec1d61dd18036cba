// Japanese readings in the popup: which text gets read, which mode shows it, and the program's answer
// to `japanese_reading` as the page keeps it.
import { pickText } from "../shell/i18n";
import type { Lang, TextLang } from "../shell/wire";
import type { ReadingMode } from "./keys";

export interface ReadingPart {
  text: string;
  /** Hiragana over the part, or null for plain text. */
  ruby: string | null;
}

export interface Reading {
  parts: ReadingPart[];
  kana: string;
}

export type ReadingOnlyDisplay = "furigana" | "kana";

/** The answer of `japanese_reading`, or null when it is not shaped like one. */
export function readingAnswer(answer: unknown): Reading | null {
  if (!answer || typeof answer !== "object") return null;
  const { parts, kana } = answer as { parts?: unknown; kana?: unknown };
  if (!Array.isArray(parts) || typeof kana !== "string") return null;
  const kept: ReadingPart[] = [];
  for (const part of parts) {
    if (!part || typeof part !== "object" || typeof part.text !== "string") return null;
    kept.push({ text: part.text, ruby: typeof part.ruby === "string" && part.ruby !== "" ? part.ruby : null });
  }
  return { parts: kept, kana };
}

/** The mode of the answer's reading: the setting when the answer is Japanese, else off. */
export function readingModeOf(setting: string, target: TextLang): ReadingMode {
  if (target !== "ja") return "off";
  return setting === "furigana" || setting === "kana" ? setting : "off";
}

/** How a reading-only popup shows its reading at first. */
export function readingOnlyDisplayOf(setting: string): ReadingOnlyDisplay {
  return setting === "kana" ? "kana" : "furigana";
}

export interface ReadingTextContext {
  readingOnly: boolean;
  source: string;
  mode: ReadingMode;
  done: boolean;
  review: boolean;
  /** The shown answer, or the answer. */
  value: string;
}

/** The text whose reading is asked for, or null when none is wanted now. */
export function textToRead(context: ReadingTextContext): string | null {
  if (context.readingOnly) return context.source || null;
  if (context.mode === "off" || !context.done || context.review) return null;
  return context.value || null;
}

const MODE_TEXTS: Record<ReadingMode, [string, string, string, string]> = {
  off: ["Tắt", "オフ", "Chỉ hiện bản dịch", "翻訳のみ表示"],
  furigana: ["Furigana", "ふりがな", "Chữ nhỏ trên Kanji", "漢字の上に読み"],
  kana: ["Hiragana", "ひらがな", "Cả câu bằng hiragana", "文全体をひらがなで"],
};

export function readingModeName(mode: ReadingMode, language: Lang | string): string {
  const [vi, ja] = MODE_TEXTS[mode];
  return pickText(language, vi, ja);
}

export function readingModeDescription(mode: ReadingMode, language: Lang | string): string {
  const [, , vi, ja] = MODE_TEXTS[mode];
  return pickText(language, vi, ja);
}

/** The reading menu's button: its words and its accessible label. */
export function readingButtonTexts(mode: ReadingMode, language: Lang | string): { text: string; label: string } {
  const name = readingModeName(mode, language);
  return {
    text: mode === "off" ? pickText(language, "Cách đọc", "読み方") : name,
    label: pickText(language, `Cách đọc: ${name} (Ctrl+H)`, `読み方: ${name} (Ctrl+H)`),
  };
}
