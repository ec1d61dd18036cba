/*
 * Tests one provider with a fixed sentence, stores and reports vendor keys, lists the provider and
 * model pairs a user can pick, and fetches a vendor's models. The functions keep no state of their
 * own between calls: settings, secrets and router come in as arguments. A key written by
 * `ai_key_set` is found again by `keys_status` and `ai_models` because all three build its name
 * with `secret_name`. The result of `keys_status` then decides which rows of `ai_choices` are
 * available. The test and the model list answer through `done`, the others by return value.
 */
#include "ai/commands.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "ai/translate.h"
#include "platform/secrets.h"
#include "provider/providers.h"
#include "util/unicode.h"

namespace tolvenmarch::ai {
namespace {

using provider::Route;

// The only providers whose key `ai_key_set` accepts. "cloud" is not among them, although
// `keys_status` reports whether a secret is stored for it.
constexpr std::array<std::string_view, 4> kVendors = {"anthropic", "openai", "gemini", "openrouter"};

bool is_vendor(std::string_view name) { return std::find(kVendors.begin(), kVendors.end(), name) != kVendors.end(); }

// "openai" gives "openai-api-key". Requests read their key under the `secret_name` of the provider
// table (see `route` in plan.cpp), so the two spellings have to agree for a key saved here to
// reach a request.
std::string secret_name(std::string_view provider) { return std::string(provider) + "-api-key"; }

// For "claude" each model but "haiku" is shown as Sonnet, and "cloud" hides its model. The others
// join a prefix and the model, and a name not listed here gets the OpenRouter prefix, so a new
// provider needs its own branch.
std::string label(std::string_view provider, const std::string& model) {
  if (provider == "claude") return model == "haiku" ? "Claude Haiku" : "Claude Sonnet";
  if (provider == "cloud") return "Tolvenmarch";
  std::string prefix = provider == "codex"       ? "ChatGPT"
                       : provider == "anthropic" ? "Claude API"
                       : provider == "openai"    ? "ChatGPT API"
                       : provider == "gemini"    ? "Gemini"
                                                 : "OpenRouter";
  return prefix + " \u00b7 " + model;
}

// "claude" counts as available without any check. A name not listed here takes the `openrouter`
// flag, so a new provider needs a line of its own.
bool available(std::string_view provider, const KeysStatus& s) {
  if (provider == "claude") return true;
  if (provider == "codex") return s.codex;
  if (provider == "cloud") return s.cloud;
  if (provider == "anthropic") return s.anthropic;
  if (provider == "openai") return s.openai;
  if (provider == "gemini") return s.gemini;
  return s.openrouter;
}

// The vendor's current model, then its starred models as stored, without repeats.
std::vector<std::string> vendor_models(const Settings& settings, std::string_view provider, std::string current) {
  // The current model goes in before the settings are looked at, so each early return below still
  // yields one model.
  std::vector<std::string> models{std::move(current)};
  if (!settings.is_object()) return models;
  auto quick = settings.find("aiQuickModels");
  if (quick == settings.end() || !quick->is_object()) return models;
  auto list = quick->find(provider);
  if (list == quick->end() || !list->is_array()) return models;
  for (const auto& entry : *list) {
    if (!entry.is_string()) continue;
    const auto& model = entry.get_ref<const std::string&>();
    // The search covers the current model too: current "a" with stars "b", "a", "b" gives "a",
    // "b".
    if (std::find(models.begin(), models.end(), model) == models.end()) models.push_back(model);
  }
  return models;
}

// The test's result slot and warm flag.
struct TestCall {
  // Guards both fields below, which the event consumer writes and the completion handler or the
  // error branch reads.
  std::mutex mutex;
  std::optional<AiTestResult> result;
  // Stays unset until a started event arrives, so an error before that is reported without a warm
  // value.
  std::optional<bool> warm;
};

}  // namespace

void write_json(json::Writer& w, const AiTestResult& r) {
  w.begin_object();
  w.field("ok", r.ok);
  w.field("model", r.model);
  w.field("firstTokenMs", r.first_token_ms);
  w.field("totalMs", r.total_ms);
  w.field("translation", r.translation);
  w.field("error", r.error);
  w.field("errorKind", r.error_kind);
  w.end_object();
}

void ai_test(const std::shared_ptr<provider::Router>& router, const Settings& settings, const SecretReader& read_secret,
             const std::string& provider, const std::optional<std::string>& model,
             std::shared_ptr<services::Telemetry> telemetry,
             std::function<void(Result<AiTestResult>)> done) {
  std::optional<std::string> chosen;
  // A blank model counts as none, and `route` then falls back to the provider's own setting or
  // default.
  if (model && !unicode::trim(*model).empty()) chosen = *model;
  Route route = ai::route(settings, read_secret, provider, chosen);
  std::optional<std::string> label = provider::route_model(route);
  // A Claude route without a model names none, so the setting's name stands in. This label goes to
  // telemetry only; the route keeps its model unset.
  if (!label && provider == "claude") label = claude_model_setting(settings);

  auto request = std::make_shared<prompt::PromptInput>();
  request->text = std::string(kTestText);
  request->direction = records::Direction::ja_vi;
  request->keigo = records::Keigo::polite;

  auto start = std::chrono::steady_clock::now();
  // Held by both handlers, because the router may still call them after this function has
  // returned.
  auto call = std::make_shared<TestCall>();
  std::string provider_name(provider::provider_name(route));
  auto consumer = [call, start, label, provider_name, telemetry](records::StreamEvent event) {
    if (auto* started = std::get_if<records::StartedEvent>(&event)) {
      std::lock_guard lock(call->mutex);
      call->warm = started->warm;
    } else if (auto* answer = std::get_if<records::DoneEvent>(&event)) {
      AiTestResult result{true, answer->timing.model, answer->timing.first_token_ms, answer->timing.total_ms,
                          answer->sections.translation, std::nullopt, std::nullopt};
      std::lock_guard lock(call->mutex);
      call->result = std::move(result);
    } else if (auto* error = std::get_if<records::ErrorEvent>(&event)) {
      std::optional<bool> warm;
      {
        // The flag is copied out under a short lock, so telemetry is called with the mutex free.
        std::lock_guard lock(call->mutex);
        warm = call->warm;
      }
      std::string kind(records::word(error->kind));
      if (telemetry) {
        telemetry->record_error("onboarding_test", {kind, error->message, provider_name, label, ms_since(start), warm});
      }
      // A failed test is still a record: `ok` is false, the model and translation are empty, and
      // the total is measured from `start`, since an error event brings no timing.
      AiTestResult result{false, "", std::nullopt, ms_since(start), "", error->message, kind};
      std::lock_guard lock(call->mutex);
      call->result = std::move(result);
    }
  };
  // The plan holds this one route, so another model or provider can't answer in place of the one
  // under test.
  router->run(request, std::move(consumer), {std::move(route)}, router->next_request_id(),
              [call, done = std::move(done)] {
                std::optional<AiTestResult> result;
                {
                  // The result is copied out and the lock released before `done` runs, so the
                  // caller's code never runs under the mutex.
                  std::lock_guard lock(call->mutex);
                  result = call->result;
                }
                // The "no answer" failure is left for a run that brought neither an answer nor an
                // error event.
                if (result) done(std::move(*result));
                else done(fail(std::string(kNoAnswer)));
              });
}

void write_json(json::Writer& w, const KeysStatus& s) {
  w.begin_object();
  w.field("codex", s.codex);
  w.field("cloud", s.cloud);
  w.field("anthropic", s.anthropic);
  w.field("openai", s.openai);
  w.field("gemini", s.gemini);
  w.field("openrouter", s.openrouter);
  w.end_object();
}

KeysStatus keys_status(const SecretReader& read_secret, bool codex_found) {
  auto stored = [&](std::string_view provider) { return read_secret(secret_name(provider)).has_value(); };
  // The values are matched to the fields of `KeysStatus` by position. All are bool, so a changed
  // order on either side would still compile and report the wrong provider.
  return {codex_found, stored("cloud"), stored("anthropic"), stored("openai"), stored("gemini"), stored("openrouter")};
}

Result<void> ai_key_set(platform::Secrets& secrets, const std::string& provider, const std::string& key) {
  // The name is checked first, so an unknown provider neither writes nor deletes an entry in the
  // secret store.
  if (!is_vendor(provider)) return fail(std::string(kUnknownProvider));
  std::string trimmed = unicode::trim(key);
  // A key of blanks only removes the stored one, while " abc " is stored as "abc".
  if (trimmed.empty()) return secrets.remove(secret_name(provider));
  return secrets.write(secret_name(provider), trimmed);
}

void write_json(json::Writer& w, const AiChoiceEntry& e) {
  w.begin_object();
  w.field("provider", e.provider);
  w.field("model", e.model);
  w.field("label", e.label);
  w.field("available", e.available);
  w.field("current", e.current);
  w.end_object();
}

std::vector<AiChoiceEntry> ai_choices(const Settings& settings, const KeysStatus& status) {
  // Stays "claude" when the setting is missing, not text or an unknown name, the same default a
  // plan uses.
  std::string current_provider = "claude";
  if (settings.is_object()) {
    auto it = settings.find("aiProvider");
    if (it != settings.end() && it->is_string() && provider::find_provider(it->get<std::string>())) {
      current_provider = it->get<std::string>();
    }
  }
  std::vector<AiChoiceEntry> rows;
  // Rows come in the order of the provider table. Providers that can't be used are listed too,
  // with `available` false.
  for (const auto& info : provider::kProviders) {
    std::string name(info.name);
    std::string current_model = model_for_provider(settings, name);
    std::vector<std::string> models;
    // Claude has two fixed rows. If the `model` setting holds another name, neither row is marked
    // current.
    if (name == "claude") models = {"sonnet", "haiku"};
    else if (name == "codex" || name == "cloud") models = {current_model};
    else models = vendor_models(settings, name, current_model);
    for (const auto& model : models) {
      rows.push_back({name, model, label(name, model), available(name, status),
                      name == current_provider && model == current_model});
    }
  }
  return rows;
}

void ai_models(const std::shared_ptr<provider::Router>& router, const SecretReader& read_secret,
               const std::string& provider, bool user_japanese,
               std::function<void(Result<std::vector<std::string>>)> done) {
  // "claude" and "codex" have no HTTP kind, so they are refused like an unknown name. This failure
  // and the missing key call `done` before the function returns, so a caller must be ready for
  // that.
  auto kind = api_kind(provider);
  if (!kind) {
    done(fail(std::string(kUnknownProvider)));
    return;
  }
  auto key = read_secret(secret_name(provider));
  if (!key) {
    done(fail(std::string(user_japanese ? "APIキーが未入力です" : "Chưa nhập API key")));
    return;
  }
  // The secret reader is used only before this call and isn't captured, so it need not live until
  // the list arrives.
  router->model_list(*kind, *key, [done = std::move(done)](tl::expected<provider::ModelList, provider::AiError> listed) {
    if (listed) done(std::move(*listed));
    else done(fail(listed.error().message));
  });
}

}  // namespace tolvenmarch::ai
