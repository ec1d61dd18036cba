// The rules of the playground's simulated desktop: which text a hotkey or the quick bar captures and where
// the popup then opens, where the quick bar goes, and how the chat window names and draws things.
import { byPlatform } from "../shell/desktop";
import type { ChatChannel } from "./personas";

export type ChatAppId = "slack" | "teams";

export const CHAT_APPS: Record<ChatAppId, { exe: string; name: string }> = {
  slack: byPlatform({ exe: "slack.exe", name: "Slack" }, { exe: "slack", name: "Slack" }),
  teams: byPlatform({ exe: "ms-teams.exe", name: "Microsoft Teams" }, { exe: "teams-for-linux", name: "Teams for Linux" }),
};

export const WORKSPACE = "RororedoZ";

/** The window title the program would read from the real chat window. */
export function windowTitle(app: ChatAppId, label: string): string {
  return app === "slack" ? `${label} - ${WORKSPACE} - Slack` : `Chat | ${label} | Microsoft Teams`;
}

/** "#" and the label for a channel, the label for a direct conversation. */
export function conversationLabel(channel: Pick<ChatChannel, "kind" | "label">): string {
  return channel.kind === "channel" ? `#${channel.label}` : channel.label;
}

const AVATAR_COLOURS = ["#c2410c", "#0f766e", "#7c3aed", "#be185d", "#1d4ed8"];
export const OWN_AVATAR = "#2b5fd9";

export function avatarColour(author: string, me: boolean): string {
  return me ? OWN_AVATAR : AVATAR_COLOURS[author.length % AVATAR_COLOURS.length];
}

export interface Point {
  x: number;
  y: number;
}

export interface Capture {
  text: string;
  origin: "chat" | "composer";
  anchor: Point;
  placement: "above" | "below";
  /** The part of the message box an applied text replaces; null for the whole box or a chat text. */
  range: [number, number] | null;
}

/** What the page shows when a hotkey or a quick action asks for the selection; positions in screen pixels. */
export interface CaptureInput {
  /** The page's selection, when there is one that is not empty. */
  selection: { text: string; inMessages: boolean; bottomLeft: Point } | null;
  /** The message box, when it has the focus. */
  box: { value: string; start: number; end: number; left: number; top: number } | null;
  lastMouse: Point | null;
}

export function captureSelection(input: CaptureInput): Capture | null {
  const { selection, box } = input;
  if (selection && selection.text !== "" && selection.inMessages) {
    return {
      text: selection.text.trim(),
      origin: "chat",
      anchor: input.lastMouse ?? selection.bottomLeft,
      placement: "below",
      range: null,
    };
  }
  if (box) {
    const part = box.start !== box.end;
    return {
      text: (part ? box.value.slice(box.start, box.end) : box.value).trim(),
      origin: "composer",
      anchor: { x: box.left + 12, y: box.top - 8 },
      placement: "above",
      range: part ? [box.start, box.end] : null,
    };
  }
  return null;
}

/** The box's text with `text` in place of the range (or of everything), and the caret just after it. */
export function applyInto(value: string, range: [number, number] | null, text: string): { value: string; caret: number } {
  if (!range) return { value: text, caret: text.length };
  const [start, end] = range;
  return { value: value.slice(0, start) + text + value.slice(end), caret: start + text.length };
}

export interface BarAt {
  x: number;
  y: number;
  /** The height where the mouse went down. */
  startY: number;
  japanese: boolean;
}

/** Above the pointer unless there is no room or a downward drag's bar fits below it. */
export function quickBarPlace(bar: BarAt, screen: { width: number; height: number }, iconOnly: boolean): { left: number; top: number } {
  const left = Math.max(8, Math.min(bar.x - 16, screen.width - (iconOnly ? 170 : 400)));
  const downwardDrag = bar.y - bar.startY > 16;
  const fitsBelow = bar.y + 16 + 40 <= screen.height - 4;
  const above = bar.y - 56 >= 4 && !(downwardDrag && fitsBelow);
  return { left, top: above ? bar.y - 56 : bar.y + 16 };
}

/** The key of the politeness memory; the target memory adds the source language. */
export function memoryKey(app: ChatAppId, conversation: string, source?: string): string {
  return source === undefined ? `${app}|${conversation}` : `${app}|${conversation}|${source}`;
}

const MODIFIERS = new Set(["Control", "Shift", "Alt", "Meta"]);

/** A key press hides the quick bar unless it is a modifier key alone. */
export function hidesQuickBar(key: string): boolean {
  return !MODIFIERS.has(key);
}

/** Two-digit hours and minutes, joined by a colon. */
export function clockTime(date: Date): string {
  return `${String(date.getHours()).padStart(2, "0")}:${String(date.getMinutes()).padStart(2, "0")}`;
}
