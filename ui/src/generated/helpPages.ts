// Generated from the desktop program's help-page table (src/app/help_pages.cpp); do not edit.
// Regenerate: TOLVENMARCH_REGENERATE=1 build/tests/tolvenmarch_tests --gtest_filter='HelpPagesTypescript.*'

import type { HelpPage } from "./wire";

// The address each help page opens (the privacy page adds "?lang=ja" for Japanese).
export const HELP_PAGE_URLS: Readonly<Record<HelpPage, string>> = {
  claude_code: "https://code.claude.com/docs/en/setup",
  codex_cli: "https://developers.openai.com/codex/cli",
  anthropic_keys: "https://console.anthropic.com/settings/keys",
  openai_keys: "https://platform.openai.com/api-keys",
  gemini_keys: "https://aistudio.google.com/apikey",
  openrouter_keys: "https://openrouter.ai/keys",
  privacy: "https://tolvenmarch.app/privacy",
  support: "https://tolvenmarch.app/support",
};
