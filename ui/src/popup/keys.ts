// The popup's keyboard and its main button: which action a key press or the primary action stands for in
// the popup's current state. The component carries the actions out.
import type { DirectionMode, Origin } from "../shell/text";
import type { Keigo, TextLang } from "../shell/wire";

export const KEIGO_CYCLE: readonly Keigo[] = ["casual", "polite", "formal"];
export const READING_CYCLE = ["off", "furigana", "kana"] as const;
export type ReadingMode = (typeof READING_CYCLE)[number];

/** The value after `current` in `cycle`, wrapping; the first one when `current` is not in it. */
export function nextInCycle<T>(cycle: readonly T[], current: T): T {
  return cycle[(cycle.indexOf(current) + 1) % cycle.length];
}

export type PrimaryAction = "leaveReadingOnly" | "none" | "copyTranslation" | "apply" | "copyForChat";

export interface PrimaryContext {
  readingOnly: boolean;
  done: boolean;
  role: DirectionMode;
  origin: Origin;
  applyAvailable: boolean;
}

/** Enter or the footer's main button. Every action but "leaveReadingOnly" and "none" closes the popup after. */
export function primaryAction(context: PrimaryContext): PrimaryAction {
  if (context.readingOnly) return "leaveReadingOnly";
  if (!context.done) return "none";
  if (context.role === "read") return "copyTranslation";
  if (context.origin === "composer" && context.applyAvailable) return "apply";
  return "copyForChat";
}

export interface PopupKeyPress {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  isComposing: boolean;
  /** Where the press happened. */
  place: "menu" | "replyBox" | "answerBox" | "otherInput" | "popup";
  /** Some text of the page is selected. */
  textSelected: boolean;
  /** The key is held down and this press is one of its repeats. */
  repeat?: boolean;
}

export interface KeyContext {
  readingOnly: boolean;
  translation: boolean;
  error: boolean;
  targetLanguage: TextLang;
  keigoShown: boolean;
  role: DirectionMode;
  done: boolean;
}

export type KeyAction =
  | "escape"
  | "toggleAiMenu"
  | "replyCheck"
  | "replyUse"
  | "cycleKeigo"
  | "togglePin"
  | "toggleReadingOnlyDisplay"
  | "cycleTarget"
  | "cycleReadingMode"
  | "copyAnswer"
  | "openReply"
  | "primary"
  | "held";

function plainEnter(press: PopupKeyPress): boolean {
  return press.key === "Enter" && !press.shiftKey && !press.isComposing;
}

/**
 * The action of a key press on the popup, or null when the popup leaves it alone. A key held down acts
 * once: its repeats are "held", which only keeps their default away (Enter held on the answer neither
 * applies it again nor types into the answer box).
 */
export function popupKeyAction(press: PopupKeyPress, context: KeyContext): KeyAction | null {
  const action = pressAction(press, context);
  return action && press.repeat ? "held" : action;
}

function pressAction(press: PopupKeyPress, context: KeyContext): KeyAction | null {
  if (press.place === "menu") return null;
  if (press.key === "Escape") return "escape";
  const letter = press.key.length === 1 ? press.key.toLowerCase() : "";
  if (press.ctrlKey && letter === "m") return "toggleAiMenu";
  if (press.place === "replyBox") {
    if (plainEnter(press)) return press.ctrlKey ? "replyUse" : "replyCheck";
    if (press.key === "Tab") return "cycleKeigo";
    return null;
  }
  if (press.ctrlKey && letter === "p") return "togglePin";
  if (press.ctrlKey && letter === "h" && context.readingOnly) return "toggleReadingOnlyDisplay";
  if (press.ctrlKey && letter === "l" && context.translation && !context.error && !context.readingOnly) return "cycleTarget";
  if (press.ctrlKey && letter === "h" && context.translation && context.targetLanguage === "ja" && !context.error) {
    return "cycleReadingMode";
  }
  if (press.ctrlKey && letter === "c" && press.place !== "answerBox" && !press.textSelected) {
    return context.done ? "copyAnswer" : null;
  }
  if (press.key === "Tab" && context.keigoShown) return "cycleKeigo";
  if (plainEnter(press) && (press.place === "answerBox" || press.place === "popup")) {
    if (press.ctrlKey) return context.role === "read" ? "openReply" : null;
    return "primary";
  }
  return null;
}
