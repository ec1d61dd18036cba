// The wire words shared with the program, made from its word table (src/records/wire.h)
// by `cmake --build --preset default --target wire_ts`. Do not edit by hand.

export const directionWords = ["ja_vi", "vi_ja", "ja_en", "vi_en", "en_vi", "en_ja", "review_ja", "review_vi", "writing_advice"] as const;
export type Direction = (typeof directionWords)[number];

export const keigoWords = ["casual", "polite", "formal"] as const;
export type Keigo = (typeof keigoWords)[number];

export const langWords = ["vi", "ja"] as const;
export type Lang = (typeof langWords)[number];

export const textLangWords = ["vi", "ja", "en"] as const;
export type TextLang = (typeof textLangWords)[number];

export const termKindWords = ["term", "person"] as const;
export type TermKind = (typeof termKindWords)[number];

export const accountWords = ["claude", "codex"] as const;
export type Account = (typeof accountWords)[number];

export const helpPageWords = ["claude_code", "codex_cli", "anthropic_keys", "openai_keys", "gemini_keys", "openrouter_keys", "privacy", "support"] as const;
export type HelpPage = (typeof helpPageWords)[number];

export const stageWords = ["translate", "onboarding_test", "login", "install_tool", "update", "meeting", "other"] as const;
export type Stage = (typeof stageWords)[number];

export const chatAppWords = ["teams", "slack"] as const;
export type ChatApp = (typeof chatAppWords)[number];

export const aiErrorKindWords = ["not_installed", "not_logged_in", "rate_limited", "cancelled", "timeout", "cli", "missing_key", "bad_key", "network", "blocked", "daily_limit", "too_long"] as const;
export type AiErrorKind = (typeof aiErrorKindWords)[number];
