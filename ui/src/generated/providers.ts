// Generated from the desktop program's provider table (src/provider/providers.h); do not edit.
// Regenerate: TOLVENMARCH_REGENERATE=1 build/tests/tolvenmarch_tests --gtest_filter='ProvidersTypescript.*'

export type ProviderName = "claude" | "codex" | "cloud" | "anthropic" | "openai" | "gemini" | "openrouter";

// Every list and menu of AI providers follows this order.
export const PROVIDERS: readonly ProviderName[] = ["claude", "codex", "cloud", "anthropic", "openai", "gemini", "openrouter"];

export type ApiKeyProvider = "anthropic" | "openai" | "gemini" | "openrouter";

// The providers whose API key the user types, in order.
export const API_KEY_PROVIDERS: readonly ApiKeyProvider[] = ["anthropic", "openai", "gemini", "openrouter"];

export interface ProviderInfo {
  label: string;
  shortName: string;
  badgeLetter: string;
  /** null: the theme's accent colour */
  badgeColor: string | null;
  modelSettingKey: string;
  defaultModel: string;
  /** the built-in quick model; null: none */
  quickModel: string | null;
  /** the secret holding the key or sign-in token; null: none */
  secretName: string | null;
  /** served over HTTP */
  http: boolean;
  userKey: boolean;
}

export const PROVIDER_INFO: Readonly<Record<ProviderName, ProviderInfo>> = {
  claude: {
    label: "Claude",
    shortName: "Claude",
    badgeLetter: "C",
    badgeColor: "#d97757",
    modelSettingKey: "model",
    defaultModel: "sonnet",
    quickModel: "haiku",
    secretName: null,
    http: false,
    userKey: false,
  },
  codex: {
    label: "ChatGPT",
    shortName: "ChatGPT",
    badgeLetter: "G",
    badgeColor: "#10a37f",
    modelSettingKey: "codexModel",
    defaultModel: "gpt-5.6-luna",
    quickModel: "gpt-5.6-luna",
    secretName: null,
    http: false,
    userKey: false,
  },
  cloud: {
    label: "Tolvenmarch",
    shortName: "Tolvenmarch",
    badgeLetter: "あ",
    badgeColor: null,
    modelSettingKey: "cloudModel",
    defaultModel: "tolvenmarch",
    quickModel: null,
    secretName: "cloud-api-key",
    http: true,
    userKey: false,
  },
  anthropic: {
    label: "Claude API",
    shortName: "Claude",
    badgeLetter: "C",
    badgeColor: "#d97757",
    modelSettingKey: "anthropicModel",
    defaultModel: "claude-sonnet-5-5",
    quickModel: "claude-sonnet-5-5",
    secretName: "anthropic-api-key",
    http: true,
    userKey: true,
  },
  openai: {
    label: "ChatGPT API",
    shortName: "ChatGPT",
    badgeLetter: "G",
    badgeColor: "#10a37f",
    modelSettingKey: "openaiModel",
    defaultModel: "gpt-5.6-luna",
    quickModel: "gpt-5.6-luna",
    secretName: "openai-api-key",
    http: true,
    userKey: true,
  },
  gemini: {
    label: "Gemini",
    shortName: "Gemini",
    badgeLetter: "✦",
    badgeColor: "#4285f4",
    modelSettingKey: "geminiModel",
    defaultModel: "gemini-3.6-flash",
    quickModel: "gemini-3.6-flash",
    secretName: "gemini-api-key",
    http: true,
    userKey: true,
  },
  openrouter: {
    label: "OpenRouter",
    shortName: "OpenRouter",
    badgeLetter: "R",
    badgeColor: "#6467f2",
    modelSettingKey: "openrouterModel",
    defaultModel: "anthropic/claude-haiku-5.5",
    quickModel: "anthropic/claude-haiku-5.5",
    secretName: "openrouter-api-key",
    http: true,
    userKey: true,
  },
};
