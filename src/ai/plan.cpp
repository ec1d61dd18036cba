/*
 * Turns the settings and an optional choice for one request into an ordered list of routes, and
 * answers smaller questions about a provider's model, key and HTTP kind. A plan opens with the
 * chosen provider and model, goes on with that provider's other models, and ends with other
 * providers if fallback is on. Every entry is built by `route`, which reads the key at that
 * moment, so a plan reflects the secrets as they were when it was made. The settings are loosely
 * typed JSON, so each value's type is checked before it is used.
 */
#include "ai/plan.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/secrets.h"
#include "provider/codex_cli.h"
#include "provider/providers.h"
#include "settings/settings_store.h"
#include "util/unicode.h"

namespace tolvenmarch::ai {
namespace {

using provider::Route;

constexpr std::string_view kClaude = "claude";

// The text under `key` as stored; none when the settings are not an object or the value is
// missing or not text.
const std::string* text_setting(const Settings& settings, std::string_view key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return nullptr;
  // Points into `settings`, so it may be used only while that object lives and isn't changed.
  return &it->get_ref<const std::string&>();
}

// The trimmed text under `key`, or none when missing, not text or blank.
std::optional<std::string> trimmed_text(const Settings& settings, std::string_view key) {
  const std::string* stored = text_setting(settings, key);
  if (!stored) return std::nullopt;
  std::string text = unicode::trim(*stored);
  if (text.empty()) return std::nullopt;
  return text;
}

// A choice replaces the setting outright, even when its name is unknown: choice "foo" with
// `aiProvider` "openai" gives "claude", not "openai". The result is thus "claude" or a name the
// provider table knows, which `quick_models` relies on.
std::string chosen_provider(const Settings& settings, const std::optional<AiChoice>& choice) {
  const std::string* name = choice ? &choice->provider : text_setting(settings, "aiProvider");
  if (name && provider::find_provider(*name)) return *name;
  return std::string(kClaude);
}

// The choice's model wins if anything is left after trimming. A choice that names only a provider
// gets the model setting of that provider, or its default.
std::string chosen_model(const Settings& settings, const std::optional<AiChoice>& choice, std::string_view name) {
  if (choice && choice->model) {
    std::string model = unicode::trim(*choice->model);
    if (!model.empty()) return model;
  }
  return model_for_provider(settings, name);
}

// The user's starred models for a provider: the text entries of `aiQuickModels[name]`, trimmed,
// blank ones skipped.
std::vector<std::string> starred_models(const Settings& settings, std::string_view name) {
  std::vector<std::string> models;
  if (!settings.is_object()) return models;
  auto quick = settings.find("aiQuickModels");
  if (quick == settings.end() || !quick->is_object()) return models;
  auto list = quick->find(name);
  if (list == quick->end() || !list->is_array()) return models;
  for (const auto& entry : *list) {
    if (!entry.is_string()) continue;
    std::string model = unicode::trim(entry.get_ref<const std::string&>());
    if (!model.empty()) models.push_back(std::move(model));
  }
  return models;
}

// The chosen provider's further models, tried after the chosen one.
std::vector<std::string> quick_models(const Settings& settings, std::string_view name, const std::string& model) {
  if (name == kClaude) {
    // Claude's default and quick models stand in for each other. Any third model name is followed
    // by the quick one.
    return {std::string(model == provider::kClaudeQuickModel ? provider::kClaudeDefaultModel
                                                             : provider::kClaudeQuickModel)};
  }
  // The look-up can be dereferenced unchecked because `name` comes from `chosen_provider`, and
  // "claude" has already returned above.
  const provider::ProviderInfo& info = *provider::find_provider(name);
  // Without a quick model in the table the provider gets no further models at all; its starred
  // ones are left out too.
  if (info.quick_model.empty()) return {};

  // The model from the settings leads, since a choice for this request may have put another model
  // first in the plan. The stars follow in stored order, and the table's quick model comes last.
  std::vector<std::string> candidates{model_for_provider(settings, name)};
  for (std::string& starred : starred_models(settings, name)) candidates.push_back(std::move(starred));
  candidates.emplace_back(info.quick_model);

  std::vector<std::string> kept;
  for (std::string& candidate : candidates) {
    // Drops the model already at the head of the plan and later repeats. With model "b", setting
    // "a", stars "b", "c", "a" and quick model "c", the candidates a, b, c, a, c leave a, c.
    if (candidate == model || std::find(kept.begin(), kept.end(), candidate) != kept.end()) continue;
    kept.push_back(std::move(candidate));
  }
  return kept;
}

// A route for a provider other than the chosen one, when that provider can serve at all.
std::optional<Route> fallback_route(const Settings& settings, const PlanSources& sources, std::string_view name) {
  // No model is passed, so the provider answers with its own setting or default, and each fallback
  // provider adds one route at most.
  Route candidate = route(settings, sources.read_secret, name, std::nullopt);
  if (const auto* http = std::get_if<Route::Http>(&candidate.target)) {
    // An HTTP route without a key is left out here, while the chosen provider's route stays in the
    // plan without one.
    if (!http->api_key) return std::nullopt;
  } else if (std::holds_alternative<Route::CodexCli>(candidate.target)) {
    // An unset `codex_found` counts as not found. A Claude route passes both tests and is always
    // accepted.
    if (!sources.codex_found || !sources.codex_found()) return std::nullopt;
  }
  return candidate;
}

// Only the JSON value true turns fallback on; a missing value, 1 or the text "true" leaves it off.
bool fallback_enabled(const Settings& settings) {
  if (!settings.is_object()) return false;
  auto it = settings.find("aiFallback");
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

SecretReader secret_reader(platform::Secrets& secrets) {
  return [&secrets](std::string_view name) { return secrets.read(name); };
}

std::function<bool()> codex_finder(env::Env env) {
  // The environment is moved into the closure, so every later search uses this copy.
  return [env = std::move(env)] { return provider::codex_cli::find_codex(env).has_value(); };
}

std::string_view model_setting_key(std::string_view provider) {
  const provider::ProviderInfo* info = provider::find_provider(provider);
  return info ? info->model_setting_key : provider::kClaudeModelKey;
}

std::string model_for_provider(const Settings& settings, std::string_view provider) {
  if (auto model = trimmed_text(settings, model_setting_key(provider))) return *model;
  const provider::ProviderInfo* info = provider::find_provider(provider);
  return std::string(info ? info->default_model : provider::kClaudeDefaultModel);
}

std::optional<provider::ApiKind> api_kind(std::string_view provider) {
  const provider::ProviderInfo* info = provider::find_provider(provider);
  return info ? info->api_kind : std::nullopt;
}

Route route(const Settings& settings, const SecretReader& read_secret, std::string_view provider,
            std::optional<std::string> model) {
  // A model passed in is used as it stands; trimming is up to the caller, as `chosen_model` does.
  if (provider == "codex") return Route{Route::CodexCli{model ? *model : model_for_provider(settings, provider)}};
  if (auto kind = api_kind(provider)) {
    std::optional<std::string> key;
    // An unset reader is allowed and gives a route without a key.
    if (read_secret) key = read_secret(provider::provider_info(*kind).secret_name);
    // An empty stored key becomes no key, so the test in `fallback_route` need only ask whether
    // there is one.
    if (key && key->empty()) key.reset();
    return Route{Route::Http{*kind, model ? *model : model_for_provider(settings, provider), std::move(key), false}};
  }
  // Unlike the two kinds above, a Claude route keeps a missing model missing. `route_label` fills
  // in the name from the settings when one has to be shown.
  return Route{Route::ClaudeCli{std::move(model)}};
}

std::vector<Route> provider_plan(const Settings& settings, const std::optional<AiChoice>& choice,
                                 const PlanSources& sources) {
  const std::string name = chosen_provider(settings, choice);
  const std::string model = chosen_model(settings, choice, name);

  // The chosen route goes in without testing for a key or program, which is why the plan can't be
  // empty and a provider that isn't set up can still stand first.
  std::vector<Route> plan{route(settings, sources.read_secret, name, model)};
  for (std::string& quick : quick_models(settings, name, model)) {
    plan.push_back(route(settings, sources.read_secret, name, std::move(quick)));
  }
  // Has to run before the fallbacks are added, while the last entry still belongs to the chosen
  // provider. With models a, b and a fallback x, only b gets `expand`; with no further models it
  // is the chosen route itself.
  if (auto* http = std::get_if<Route::Http>(&plan.back().target)) http->expand = true;

  if (fallback_enabled(settings)) {
    for (const provider::ProviderInfo& info : provider::kProviders) {
      // The chosen provider's routes are already in the plan, so it isn't added again as its own
      // fallback.
      if (info.name == name) continue;
      if (auto fallback = fallback_route(settings, sources, info.name)) plan.push_back(std::move(*fallback));
    }
  }
  return plan;
}

std::vector<Route> provider_plan(const settings::SettingsStore& store, const std::optional<AiChoice>& choice,
                                 const PlanSources& sources) {
  const Settings snapshot = store.get();
  return provider_plan(snapshot, choice, sources);
}

std::string claude_model_setting(const Settings& settings) {
  const std::string* stored = text_setting(settings, provider::kClaudeModelKey);
  return stored ? *stored : std::string(provider::kClaudeDefaultModel);
}

std::string route_label(const Route& route, const Settings& settings) {
  if (auto model = provider::route_model(route)) return *model;
  return claude_model_setting(settings);
}

std::vector<std::pair<std::string, std::string>> route_labels(const std::vector<Route>& plan,
                                                              const Settings& settings) {
  std::vector<std::pair<std::string, std::string>> labels;
  labels.reserve(plan.size());
  for (const Route& route : plan) {
    // A provider with several models appears once for each, in plan order. The error report in
    // translate.cpp takes the first match, so this order decides which model it names.
    labels.emplace_back(std::string(provider::provider_name(route)), route_label(route, settings));
  }
  return labels;
}

}  // namespace tolvenmarch::ai
