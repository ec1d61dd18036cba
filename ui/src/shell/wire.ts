// Records the pages exchange with the program over the translate road. The wire words themselves come from
// the program's word table (generated/wire.ts) and its provider table (generated/providers.ts).
import type { AiErrorKind, Direction, Keigo } from "../generated/wire";

export type { AiErrorKind, Direction, Keigo, Lang, TextLang } from "../generated/wire";
export type { ProviderName as Provider } from "../generated/providers";

export interface AiChoice {
  provider: string;
  model?: string | null;
}

export interface TranslateRequest {
  direction: Direction;
  text: string;
  keigo: Keigo;
  keigoChosen?: boolean;
  conversationId?: number | null;
  threadId?: number | null;
  ai?: AiChoice | null;
}

export interface Sections {
  translation: string;
  backTranslation: string;
  notes: string;
  verdict: string;
  issues: string;
  suggestion: string;
  suggestionVi: string;
  advice?: string;
}

/** The starting point of a streamed answer: every section empty. */
export const EMPTY_SECTIONS: Sections = {
  translation: "",
  backTranslation: "",
  notes: "",
  verdict: "",
  issues: "",
  suggestion: "",
  suggestionVi: "",
};

export function emptySections(): Sections {
  return { ...EMPTY_SECTIONS };
}

export interface Timing {
  firstTokenMs: number | null;
  totalMs: number;
  thought: boolean;
  warm: boolean;
  model: string;
  promptVersion: number;
  provider: string;
  fallbackFrom: string | null;
  tokens?: { input: number | null; cached: number | null; output: number | null };
}

export type StreamEvent =
  | { type: "started"; warm: boolean }
  | { type: "thinking" }
  | { type: "delta"; sections: Sections }
  | { type: "done"; sections: Sections; timing: Timing; rateLimit: unknown }
  | { type: "error"; kind: AiErrorKind | string; message: string; provider?: string | null }
  | { type: "saved"; messageId: number; threadId: number };
