#include "provider/providers.h"

#include <fmt/format.h>

namespace tolvenmarch::provider {

const ProviderInfo* find_provider(std::string_view name) {
  for (const ProviderInfo& info : kProviders) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

const ProviderInfo& provider_info(ApiKind kind) { return *find_provider(api_kind_name(kind)); }

namespace {

// A TypeScript string literal; the table holds no quotes or backslashes, but stay safe anyway.
std::string ts_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string ts_optional(std::string_view text) { return text.empty() ? "null" : ts_string(text); }

// The names of the providers that `keep` accepts, in table order, as string literals joined by
// `separator`.
std::string ts_names(bool (*keep)(const ProviderInfo&), std::string_view separator) {
  std::string out;
  for (const ProviderInfo& info : kProviders) {
    if (!keep(info)) continue;
    if (!out.empty()) out += separator;
    out += ts_string(info.name);
  }
  return out;
}

std::string ts_row(const ProviderInfo& info) {
  return fmt::format(
      "  {}: {{\n"
      "    label: {},\n"
      "    shortName: {},\n"
      "    badgeLetter: {},\n"
      "    badgeColor: {},\n"
      "    modelSettingKey: {},\n"
      "    defaultModel: {},\n"
      "    quickModel: {},\n"
      "    secretName: {},\n"
      "    http: {},\n"
      "    userKey: {},\n"
      "  }},\n",
      info.name, ts_string(info.label), ts_string(info.short_name), ts_string(info.badge_letter),
      ts_optional(info.badge_color), ts_string(info.model_setting_key), ts_string(info.default_model),
      ts_optional(info.quick_model), ts_optional(info.secret_name), info.api_kind ? "true" : "false",
      info.user_key ? "true" : "false");
}

}  // namespace

std::string providers_typescript() {
  auto any = [](const ProviderInfo&) { return true; };
  auto user_key = [](const ProviderInfo& info) { return info.user_key; };
  std::string out =
      "// Generated from the desktop program's provider table (src/provider/providers.h); do not edit.\n"
      "// Regenerate: TOLVENMARCH_REGENERATE=1 build/tests/tolvenmarch_tests --gtest_filter='ProvidersTypescript.*'\n"
      "\n";
  out += "export type ProviderName = " + ts_names(any, " | ") + ";\n\n";
  out += "// Every list and menu of AI providers follows this order.\n";
  out += "export const PROVIDERS: readonly ProviderName[] = [" + ts_names(any, ", ") + "];\n\n";
  out += "export type ApiKeyProvider = " + ts_names(user_key, " | ") + ";\n\n";
  out += "// The providers whose API key the user types, in order.\n";
  out += "export const API_KEY_PROVIDERS: readonly ApiKeyProvider[] = [" + ts_names(user_key, ", ") + "];\n\n";
  out +=
      "export interface ProviderInfo {\n"
      "  label: string;\n"
      "  shortName: string;\n"
      "  badgeLetter: string;\n"
      "  /** null: the theme's accent colour */\n"
      "  badgeColor: string | null;\n"
      "  modelSettingKey: string;\n"
      "  defaultModel: string;\n"
      "  /** the built-in quick model; null: none */\n"
      "  quickModel: string | null;\n"
      "  /** the secret holding the key or sign-in token; null: none */\n"
      "  secretName: string | null;\n"
      "  /** served over HTTP */\n"
      "  http: boolean;\n"
      "  userKey: boolean;\n"
      "}\n\n";
  out += "export const PROVIDER_INFO: Readonly<Record<ProviderName, ProviderInfo>> = {\n";
  for (const ProviderInfo& info : kProviders) out += ts_row(info);
  out += "};\n";
  return out;
}

}  // namespace tolvenmarch::provider
