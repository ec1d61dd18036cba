// The seven AI providers in their fixed order (the fallback order of a route plan and the order of
// every AI list and menu), with what each needs: the settings key of its model, its default and
// built-in quick model, the secret that holds its key, its HTTP kind, and the names the pages and
// the tray show. The one table the router, the back ends, the tray and the pages read; the pages
// get it as ui/src/generated/providers.ts (`providers_typescript`).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "provider/route.h"

namespace tolvenmarch::provider {

struct ProviderInfo {
  std::string_view name;               // "claude", "codex", …; compared exactly
  std::string_view model_setting_key;  // settings key holding the chosen model
  std::string_view default_model;      // used when the setting is missing or blank
  std::string_view quick_model;        // built-in quick model; empty: none (cloud)
  std::string_view secret_name;        // secret holding the key or token; empty: none (the CLI tools)
  std::optional<ApiKind> api_kind;     // the HTTP providers only
  bool user_key = false;               // the user types an API key for it
  std::string_view label;              // "Claude API"
  std::string_view short_name;         // "Claude"
  std::string_view badge_letter;       // "C"
  std::string_view badge_color;        // "#d97757"; empty: the theme's accent colour
};

inline constexpr std::string_view kClaudeModelKey = "model";
inline constexpr std::string_view kClaudeDefaultModel = "sonnet";
inline constexpr std::string_view kClaudeQuickModel = "haiku";

inline constexpr std::array<ProviderInfo, 7> kProviders{{
    {"claude", kClaudeModelKey, kClaudeDefaultModel, kClaudeQuickModel, "", std::nullopt, false, "Claude", "Claude",
     "C", "#d97757"},
    {"codex", "codexModel", "gpt-5.6-luna", "gpt-5.6-luna", "", std::nullopt, false, "ChatGPT", "ChatGPT", "G",
     "#10a37f"},
    {"cloud", "cloudModel", "tolvenmarch", "", "cloud-api-key", ApiKind::cloud, false, "Tolvenmarch", "Tolvenmarch",
     "\u3042", ""},
    {"anthropic", "anthropicModel", "claude-sonnet-5-5", "claude-sonnet-5-5", "anthropic-api-key", ApiKind::anthropic,
     true, "Claude API", "Claude", "C", "#d97757"},
    {"openai", "openaiModel", "gpt-5.6-luna", "gpt-5.6-luna", "openai-api-key", ApiKind::openai, true, "ChatGPT API",
     "ChatGPT", "G", "#10a37f"},
    {"gemini", "geminiModel", "gemini-3.6-flash", "gemini-3.6-flash", "gemini-api-key", ApiKind::gemini, true, "Gemini",
     "Gemini", "\u2726", "#4285f4"},
    {"openrouter", "openrouterModel", "anthropic/claude-haiku-5.5", "anthropic/claude-haiku-5.5", "openrouter-api-key",
     ApiKind::openrouter, true, "OpenRouter", "OpenRouter", "R", "#6467f2"},
}};

// The row of a provider name (exact, case-sensitive); none for any other text.
const ProviderInfo* find_provider(std::string_view name);

// The row of an HTTP kind.
const ProviderInfo& provider_info(ApiKind kind);

// The TypeScript module the pages import (ui/src/generated/providers.ts).
std::string providers_typescript();

}  // namespace tolvenmarch::provider
