// One translation run of the popup (the main answer or a reply): its state as stream events arrive, and
// the key that decides when a run starts afresh.
import { translatesToPartner } from "../shell/text";
import type { AiChoice, Direction, Keigo, Lang, Sections, StreamEvent } from "../shell/wire";

export type Phase = "waiting" | "thinking" | "streaming" | "done" | "error";

export interface RunError {
  kind: string;
  message: string;
  provider: string;
}

export interface AnsweredBy {
  provider: string;
  model: string;
  fallbackFrom: string | null;
}

export interface RateLimit {
  status: string;
  utilization: number | null;
  resetsAt: number | null;
  limitType: string | null;
}

export interface RunState {
  phase: Phase;
  sections: Sections;
  error: RunError | null;
  answeredBy: AnsweredBy | null;
  rateLimit: RateLimit | null;
  saved: { messageId: number; threadId: number } | null;
}

const SECTION_KEYS = ["translation", "backTranslation", "notes", "verdict", "issues", "suggestion", "suggestionVi"] as const;

/** The seven sections the popup keeps, each a text (missing ones empty). */
export function keptSections(given: Partial<Sections> | null | undefined): Sections {
  const sections = {} as Sections;
  for (const key of SECTION_KEYS) {
    const value = given?.[key];
    sections[key] = typeof value === "string" ? value : "";
  }
  return sections;
}

export function initialRun(): RunState {
  return { phase: "waiting", sections: keptSections(null), error: null, answeredBy: null, rateLimit: null, saved: null };
}

export function runReducer(state: RunState, event: StreamEvent): RunState {
  switch (event.type) {
    case "thinking":
      return { ...state, phase: "thinking" };
    case "delta":
      return { ...state, phase: "streaming", sections: keptSections(event.sections) };
    case "done":
      return {
        ...state,
        phase: "done",
        sections: keptSections(event.sections),
        rateLimit: (event.rateLimit as RateLimit | null) ?? null,
        answeredBy: event.timing
          ? { provider: event.timing.provider, model: event.timing.model, fallbackFrom: event.timing.fallbackFrom ?? null }
          : null,
      };
    case "saved":
      return { ...state, saved: { messageId: event.messageId, threadId: event.threadId } };
    case "error":
      if (event.kind === "cancelled") return state;
      return {
        ...state,
        phase: "error",
        error: { kind: event.kind, message: event.message, provider: event.provider || "claude" },
      };
    default:
      return state;
  }
}

export interface RunKeyParts {
  /** The popup's run key, or the reply run's sequence number. */
  counter: number;
  direction: Direction;
  keigo: Keigo;
  userLanguage: Lang | string;
  chosenAi: AiChoice | null;
  provider: string;
  text: string;
}

/** A new key means a new run: the previous one is cancelled and the state starts afresh. */
export function runKey(parts: RunKeyParts): string {
  const keigo = translatesToPartner(parts.direction, parts.userLanguage) ? parts.keigo : "";
  return JSON.stringify([
    parts.counter,
    parts.direction,
    keigo,
    parts.chosenAi?.provider ?? "",
    parts.chosenAi?.model ?? "",
    parts.provider,
    parts.userLanguage,
    parts.text,
  ]);
}

/**
 * The pieces a streaming text is drawn in: each newly arrived piece is its own, so it can fade in. A text
 * that does not continue the pieces (it became shorter or changed) is drawn afresh as one piece.
 */
export function streamPieces(pieces: readonly string[], text: string): string[] {
  const drawn = pieces.join("");
  if (text === drawn) return [...pieces];
  if (drawn !== "" && text.startsWith(drawn)) return [...pieces, text.slice(drawn.length)];
  return text === "" ? [] : [text];
}

/** What identifies an edit of the answer: an edit made for another run, level or text is not shown. */
export function editKey(runKey: number, direction: string, keigo: string, source: string): string {
  return [runKey, direction, keigo, source].join("|");
}
