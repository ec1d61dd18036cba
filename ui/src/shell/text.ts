// Pure rules about directions, scripts and language names that every view shares.
import { textLangWords } from "../generated/wire";
import { pickText } from "./i18n";
import type { Direction, Keigo, Lang, TextLang } from "./wire";

export type DirectionMode = "read" | "write" | "review";
export type Origin = "chat" | "composer";

/** A review reads and writes the language after its underscore, as a translation's target is. */
export function sourceLanguage(direction: Direction): TextLang {
  return isTranslateDirection(direction) ? (direction.slice(0, 2) as TextLang) : targetLanguage(direction);
}

export function targetLanguage(direction: Direction): TextLang {
  return direction.slice(direction.indexOf("_") + 1) as TextLang;
}

export function isTranslateDirection(direction: Direction): boolean {
  return direction !== "review_ja" && direction !== "review_vi";
}

export function joinDirection(source: TextLang, target: TextLang): Direction {
  return `${source}_${target}` as Direction;
}

export function otherLanguage(language: Lang | string): Lang {
  return language === "ja" ? "vi" : "ja";
}

export function otherTextLanguages(language: TextLang): TextLang[] {
  return textLangWords.filter((candidate) => candidate !== language);
}

export function writeDirectionFor(language: Lang | string): Direction {
  return language === "ja" ? "ja_vi" : "vi_ja";
}

export function directionMode(direction: Direction, language: Lang | string): DirectionMode {
  if (!isTranslateDirection(direction)) return "review";
  const mine = language === "ja" ? "ja" : "vi";
  if (targetLanguage(direction) === mine || sourceLanguage(direction) === otherLanguage(mine)) return "read";
  return "write";
}

export function translatesToPartner(direction: Direction, language: Lang | string): boolean {
  return isTranslateDirection(direction) && targetLanguage(direction) === otherLanguage(language);
}

const LANGUAGE_NAMES: Record<TextLang, [string, string]> = {
  vi: ["Tiếng Việt", "ベトナム語"],
  ja: ["Tiếng Nhật", "日本語"],
  en: ["Tiếng Anh", "英語"],
};

const KEIGO_LABELS: Record<Keigo, [string, string]> = {
  casual: ["Thân mật", "カジュアル"],
  polite: ["Lịch sự", "丁寧"],
  formal: ["Trang trọng", "とても丁寧"],
};

export function languageName(uiLanguage: Lang | string, language: TextLang): string {
  return pickText(uiLanguage, ...LANGUAGE_NAMES[language]);
}

export function keigoLabel(level: Keigo, uiLanguage: Lang | string): string {
  return pickText(uiLanguage, ...KEIGO_LABELS[level]);
}

function isJapaneseCodePoint(cp: number): boolean {
  return (cp >= 0x3040 && cp <= 0x30ff) || (cp >= 0x4e00 && cp <= 0x9fff);
}

function isVietnameseExtra(cp: number): boolean {
  return (cp >= 0x00c0 && cp <= 0x01b0) || (cp >= 0x1ea0 && cp <= 0x1ef9);
}

function isAsciiLetter(cp: number): boolean {
  return (cp >= 0x41 && cp <= 0x5a) || (cp >= 0x61 && cp <= 0x7a);
}

function isVietnameseLetter(cp: number): boolean {
  return isAsciiLetter(cp) || isVietnameseExtra(cp);
}

function codePoints(text: string): number[] {
  return Array.from(text, (ch) => ch.codePointAt(0) ?? 0);
}

export function hasJapanese(text: string): boolean {
  return codePoints(text).some(isJapaneseCodePoint);
}

function countVietnameseWords(text: string): number {
  let words = 0;
  let inWord = false;
  for (const cp of codePoints(text)) {
    const letter = isVietnameseLetter(cp);
    if (letter && !inWord) words++;
    inWord = letter;
  }
  return words;
}

export function isMostlyJapanese(text: string): boolean {
  const japanese = codePoints(text).filter(isJapaneseCodePoint).length;
  return japanese > 0 && japanese >= countVietnameseWords(text);
}

const ENGLISH_MARKERS = new Set(
  (
    "the is are was were be been will would should could have has had this that these those with from for " +
    "and of it its you your we our they their he she i my please thanks thank what when where which who why " +
    "how not if at by about just also there here all any some let know need want today tomorrow yesterday " +
    "sorry morning good great does did but or into after before yet still already us them"
  ).split(" "),
);

export const ENGLISH_MARKER_COUNT = ENGLISH_MARKERS.size;

export function isEnglish(text: string): boolean {
  if (codePoints(text).some((cp) => isJapaneseCodePoint(cp) || isVietnameseExtra(cp))) return false;
  const words = text
    .split(/[^A-Za-z']+/)
    .map((part) => part.replace(/^'+|'+$/g, "").toLowerCase())
    .filter((part) => /[a-z]/.test(part));
  const markers = words.filter((word) => ENGLISH_MARKERS.has(word)).length;
  return markers > 0 && 3 * markers >= words.length;
}

export type QuickAction = "auto" | "review" | "reading";

/** The page's own direction choice (the prototype's; the program chooses for real captures). */
export function chooseDirection(
  action: QuickAction,
  text: string,
  language: Lang | string,
  origin: Origin,
): { direction: Direction; origin: Origin } {
  let direction: Direction;
  if (action === "reading" && hasJapanese(text)) return { direction: "ja_vi", origin: "chat" };
  if (action === "review") {
    direction = isMostlyJapanese(text) ? "review_ja" : "review_vi";
  } else if (isMostlyJapanese(text)) {
    direction = "ja_vi";
  } else if (isEnglish(text)) {
    const mine: Lang = language === "ja" ? "ja" : "vi";
    direction = joinDirection("en", origin === "composer" ? otherLanguage(mine) : mine);
  } else {
    direction = "vi_ja";
  }
  const resultOrigin: Origin =
    origin === "composer" && directionMode(direction, language) !== "read" ? "composer" : "chat";
  return { direction, origin: resultOrigin };
}

/** The text of a refused call or a thrown error, as a notice shows it. */
export function rejectionText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
