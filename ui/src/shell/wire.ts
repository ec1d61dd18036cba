// Wire words and records the pages share with the program. Kept here until the tables generated from the
// program's own sources land beside them; then this file turns into re-exports of those.

export type Direction =
  | "ja_vi"
  | "vi_ja"
  | "ja_en"
  | "vi_en"
  | "en_vi"
  | "en_ja"
  | "review_ja"
  | "review_vi"
  | "writing_advice";
export type Keigo = "casual" | "polite" | "formal";
export type Lang = "vi" | "ja";
export type TextLang = "vi" | "ja" | "en";

export type AiErrorKind =
  | "not_installed"
  | "not_logged_in"
  | "rate_limited"
  | "cancelled"
  | "timeout"
  | "cli"
  | "missing_key"
  | "bad_key"
  | "network"
  | "blocked"
  | "daily_limit"
  | "too_long";

export type Provider = "claude" | "codex" | "cloud" | "anthropic" | "openai" | "gemini" | "openrouter";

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
