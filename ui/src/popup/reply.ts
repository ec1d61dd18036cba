// The reply flow of a popup that shows a partner's message: what a typed reply becomes (translated, or
// checked when it is already in the partner's language) and what Enter and Ctrl+Enter do with it.
import { isMostlyJapanese, otherLanguage, writeDirectionFor } from "../shell/text";
import type { Direction, Lang } from "../shell/wire";
import { reviewResult } from "./review";
import type { RunState } from "./run";

export type ReplyPurpose = "check" | "use";

export interface ReplyRun {
  seq: number;
  text: string;
  purpose: ReplyPurpose;
  direction: Direction;
}

/** A reply in the partner's language is checked; one in the user's own language is translated. */
export function replyDirection(text: string, userLanguage: Lang | string): Direction {
  const partner = otherLanguage(userLanguage);
  if (isMostlyJapanese(text) === (partner === "ja")) return partner === "ja" ? "review_ja" : "review_vi";
  return writeDirectionFor(userLanguage);
}

export function wouldTranslate(text: string, userLanguage: Lang | string): boolean {
  return replyDirection(text.trim(), userLanguage) === writeDirectionFor(userLanguage);
}

function isReview(direction: Direction): boolean {
  return direction === "review_ja" || direction === "review_vi";
}

export interface ReplyState {
  run: ReplyRun | null;
  state: RunState | null;
  text: string;
  keepOwn: boolean;
}

export interface ReplyStatus {
  busy: boolean;
  edited: boolean;
  checkDone: boolean;
  useSuggestion: boolean;
}

export function replyStatus({ run, state, text, keepOwn }: ReplyState): ReplyStatus {
  const phase = state?.phase;
  const busy = run !== null && phase !== "done" && phase !== "error";
  const edited = run !== null && text.trim() !== run.text;
  const checkDone = run !== null && run.purpose === "check" && phase === "done" && !edited;
  const useSuggestion =
    checkDone && isReview(run!.direction) && state !== null && reviewOf(run!, state).verdict !== "ok" && !keepOwn;
  return { busy, edited, checkDone, useSuggestion };
}

function reviewOf(run: ReplyRun, state: RunState) {
  return reviewResult(run.text, state.sections, run.direction === "review_ja" ? "ja" : "vi");
}

/** The text a finished reply run gives: the suggestion or the user's own sentence for a check, else the translation. */
export function replyValue(run: ReplyRun, state: RunState, useSuggestion: boolean): string {
  if (isReview(run.direction)) return useSuggestion ? reviewOf(run, state).suggestion : run.text;
  return state.sections.translation;
}

export type ReplyStep =
  | { type: "none" }
  | { type: "use"; text: string }
  | { type: "run"; run: ReplyRun };

/** Enter in the reply box: use a finished check, or check (translate or review) the text. */
export function replyEnter(reply: ReplyState, userLanguage: Lang | string): ReplyStep {
  const text = reply.text.trim();
  const status = replyStatus(reply);
  if (text === "" || status.busy) return { type: "none" };
  if (status.checkDone) return { type: "use", text: replyValue(reply.run!, reply.state!, status.useSuggestion) };
  return { type: "run", run: nextRun(reply.run, text, "check", userLanguage) };
}

/** Ctrl+Enter in the reply box: use at once (a partner-language text as typed), else translate to use. */
export function replyCtrlEnter(reply: ReplyState, userLanguage: Lang | string): ReplyStep {
  const text = reply.text.trim();
  const status = replyStatus(reply);
  if (text === "" || status.busy) return { type: "none" };
  if (status.checkDone) return { type: "use", text: replyValue(reply.run!, reply.state!, status.useSuggestion) };
  if (!wouldTranslate(text, userLanguage)) return { type: "use", text };
  return { type: "run", run: nextRun(reply.run, text, "use", userLanguage) };
}

function nextRun(previous: ReplyRun | null, text: string, purpose: ReplyPurpose, userLanguage: Lang | string): ReplyRun {
  return { seq: (previous?.seq ?? 0) + 1, text, purpose, direction: replyDirection(text, userLanguage) };
}
