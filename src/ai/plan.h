// Which back ends and models an AI request tries, in which order. A plan is made per request from
// one snapshot of the settings and the user's choice for this request: the chosen provider's model,
// its quick models, and (with `aiFallback`) one route for every other usable provider. Also the
// small per-provider look-ups (model, settings key, HTTP kind, single route) the rest of the AI
// layer uses. Nothing here fails: unknown names and malformed settings fall back to defaults.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "provider/route.h"
#include "records/translate_request.h"
#include "util/env.h"

namespace tolvenmarch::settings {
class SettingsStore;
}
namespace tolvenmarch::platform {
class Secrets;
}

namespace tolvenmarch::ai {

using Settings = nlohmann::json;  // the settings store's value (settings::Json)

using records::AiChoice;  // a provider and an optional model chosen for one request

// Reads a stored secret by name; none when missing, empty or unreadable.
using SecretReader = std::function<std::optional<std::string>(std::string_view name)>;

// Reads through the platform's secret store, which must outlive the reader.
SecretReader secret_reader(platform::Secrets& secrets);

// What a plan reads besides the settings.
struct PlanSources {
  SecretReader read_secret;
  std::function<bool()> codex_found;  // whether the Codex program can be found now
};

// Whether the Codex program can be found in `env`, looked for afresh on every call: the one answer
// the plans, the key status, the AI choices and the tray's AI menu share.
std::function<bool()> codex_finder(env::Env env);

// The settings key of the provider's model; `model` for "claude" and any unknown name.
std::string_view model_setting_key(std::string_view provider);

// The provider's model setting trimmed, or its default model when missing, not text or blank;
// "sonnet" for an unknown name.
std::string model_for_provider(const Settings& settings, std::string_view provider);

// The HTTP kind of a provider name; none for "claude", "codex" and unknown names.
std::optional<provider::ApiKind> api_kind(std::string_view provider);

// One route for the provider: CodexCli, Http (key read now, `expand` off) or, for any other name,
// ClaudeCli.
provider::Route route(const Settings& settings, const SecretReader& read_secret, std::string_view provider,
                      std::optional<std::string> model);

// The request's plan: never empty. `settings` is one copy taken for this plan.
std::vector<provider::Route> provider_plan(const Settings& settings, const std::optional<AiChoice>& choice,
                                           const PlanSources& sources);

// The same from the settings store: one copy of the settings is taken, under the store's lock only
// for the copy, and every setting of the plan is read from it.
std::vector<provider::Route> provider_plan(const settings::SettingsStore& store, const std::optional<AiChoice>& choice,
                                           const PlanSources& sources);

// The `model` setting as stored (not trimmed), or "sonnet" when missing or not text.
std::string claude_model_setting(const Settings& settings);

// The model a route names; a Claude Code route without one names `claude_model_setting`.
std::string route_label(const provider::Route& route, const Settings& settings);

// (provider name, model) per route, in plan order.
std::vector<std::pair<std::string, std::string>> route_labels(const std::vector<provider::Route>& plan,
                                                              const Settings& settings);

}  // namespace tolvenmarch::ai
