#include "ai/command_bodies.h"

#include <mutex>
#include <variant>

#include "ai/commands.h"
#include "ai/translate.h"
#include "history/commands/translation_filing.h"
#include "history/history.h"
#include "platform/secrets.h"
#include "services/services.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/events.h"
#include "team_glossary/team_glossary.h"
#include "util/log.h"

namespace tolvenmarch::ai {
namespace {

using shell::Args;
using shell::CommandContext;
using shell::Deferred;
using shell::WireJson;

auto logger() { return log::get("tolvenmarch_lib"); }

template <class T>
Result<std::shared_ptr<T>> state(const shell::ManagedStates& states, std::string_view field, std::string_view command) {
  return shell::managed_state<T>(states, field, command);
}

// Telemetry hooks over the managed telemetry service.
ai::Telemetry telemetry_of(const shell::ManagedStates& states, std::string stage) {
  auto& service = services::telemetry(states);
  ai::Telemetry t;
  t.count_action = [&service](ai::ActionKind kind) {
    service.count_action(static_cast<services::Counter>(static_cast<int>(kind)));
  };
  t.record_latency = [&service](const std::string& provider, std::optional<std::uint64_t> first, std::uint64_t total) {
    std::optional<std::int64_t> first_ms;
    if (first) first_ms = static_cast<std::int64_t>(*first);
    service.record_latency(provider, first_ms, static_cast<std::int64_t>(total));
  };
  t.record_error = [&service, stage](const ai::ErrorReport& r) {
    std::optional<std::int64_t> waited;
    if (r.waited_ms) waited = static_cast<std::int64_t>(*r.waited_ms);
    service.record_error(r.stage.empty() ? stage : r.stage, {r.kind, r.message, r.provider, r.model, waited, r.warm});
  };
  return t;
}

ai::SecretReader reader_of(const std::shared_ptr<platform::Secrets>& secrets) {
  return [secrets](std::string_view name) -> std::optional<std::string> {
    auto value = secrets->read(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
}

ai::PlanSources plan_sources(const std::shared_ptr<platform::Secrets>& secrets) {
  return {reader_of(secrets), [] { return false; }};  // the Codex tool is not looked for yet
}

class RouterWarmup final : public services::AiWarmup {
 public:
  RouterWarmup(const shell::ManagedStates& states, std::shared_ptr<platform::Secrets> secrets)
      : states_(states), secrets_(std::move(secrets)) {}
  void warm_up() override {
    auto router = states_.get<provider::Router>();
    auto store = states_.get<settings::SettingsStore>();
    if (!router || !store) return;
    router->warm_up(ai::provider_plan(*store, std::nullopt, plan_sources(secrets_)));
  }

 private:
  const shell::ManagedStates& states_;
  std::shared_ptr<platform::Secrets> secrets_;
};

void start_translate(shell::App& app, const std::shared_ptr<platform::Secrets>& secrets, std::uint64_t id,
                     records::TranslateRequest request, shell::ChannelPtr events, Deferred reply) {
  const auto& states = app.states();
  auto router = state<provider::Router>(states, "router", "translate");
  auto store = state<settings::SettingsStore>(states, "store", "translate");
  auto history = state<history::History>(states, "history", "translate");
  auto glossary = state<team_glossary::TeamGlossaryCache>(states, "team_glossary", "translate");
  if (!router || !store || !history || !glossary) {
    reply.reject(!router ? router.error() : !store ? store.error() : !history ? history.error() : glossary.error());
    return;
  }
  ai::TranslateServices services;
  services.fill_context = [store = *store, history = *history, glossary = *glossary](records::TranslateRequest& r) {
    history::translation_context(history::HistoryServices{*history, *store, *glossary}, r);
  };
  services.plan = [store = *store, secrets](const std::optional<ai::AiChoice>& choice) {
    auto settings = store->get();
    auto plan = ai::provider_plan(settings, choice, plan_sources(secrets));
    auto labels = ai::route_labels(plan, settings);
    return std::make_pair(std::move(plan), std::move(labels));
  };
  services.save = [history = *history](const records::TranslateRequest& r, const records::Sections& s,
                                       const records::Timing& t) { return history::save_translation(*history, r, s, t); };
  services.history_changed = [&app] { app.events().emit("history:changed", WireJson()); };
  services.telemetry = telemetry_of(states, "translate");
  // The first piece of the answer handed to the page is logged: the display checks time the road by it.
  auto send = [events, id, first = std::make_shared<std::once_flag>()](records::StreamEvent e) {
    const bool delta = std::holds_alternative<records::DeltaEvent>(e);
    events->send(e);
    if (delta) std::call_once(*first, [id] { logger()->info("translation {}: first delta sent to the page", id); });
  };
  auto started = ai::translate(*router, std::move(services), id, std::move(request), std::move(send),
                               [reply] { reply.resolve(WireJson()); });
  if (!started) reply.reject(started.error());
}

}  // namespace

void manage_ai_warmup(shell::ManagedStates& states, std::shared_ptr<platform::Secrets> secrets) {
  states.manage<services::AiWarmup>(std::make_shared<RouterWarmup>(states, std::move(secrets)));
}

void install_ai_commands(shell::CommandTable& table, std::shared_ptr<platform::Secrets> secrets) {
  table.set_deferred_body("translate", [secrets](CommandContext& c, const Args& args, Deferred reply) {
    shell::App& app = c.app;
    // Gathering the context reads the history: off the task pool.
    app.spawn_blocking([&app, secrets, id = args.whole_number(0), request = args.request(1), events = args.channel(2),
                        reply]() mutable { start_translate(app, secrets, id, std::move(request), events, reply); });
  });

  table.set_body("cancel_translation", [](CommandContext& c, const Args& args) -> Result<WireJson> {
    auto router = state<provider::Router>(c.app.states(), "router", "cancel_translation");
    if (!router) return tl::unexpected(router.error());
    (*router)->cancel(args.whole_number(0));
    return WireJson();
  });

  table.set_body("ai_keys_status", [secrets](CommandContext&, const Args&) -> Result<WireJson> {
    return WireJson(ai::keys_status(reader_of(secrets), false));
  });

  table.set_body("ai_key_set", [secrets](CommandContext& c, const Args& args) -> Result<WireJson> {
    if (auto stored = ai::ai_key_set(*secrets, args.text(0), args.text(1)); !stored) return tl::unexpected(stored.error());
    services::tray_menu(c.app.states()).refresh_ai_menu();
    c.app.events().emit("ai:keys-changed", WireJson());
    return WireJson();
  });

  table.set_body("ai_choices", [secrets](CommandContext& c, const Args&) -> Result<WireJson> {
    auto store = state<settings::SettingsStore>(c.app.states(), "store", "ai_choices");
    ai::Settings settings = store ? (*store)->get() : ai::Settings::object();
    return WireJson(ai::ai_choices(settings, ai::keys_status(reader_of(secrets), false)));
  });

  table.set_deferred_body("ai_models", [secrets](CommandContext& c, const Args& args, Deferred reply) {
    auto router = state<provider::Router>(c.app.states(), "router", "ai_models");
    auto store = state<settings::SettingsStore>(c.app.states(), "store", "ai_models");
    if (!router || !store) {
      reply.reject(!router ? router.error() : store.error());
      return;
    }
    bool japanese = (*store)->language() == records::Lang::ja;
    c.app.spawn_blocking([router = *router, secrets, provider = args.text(0), japanese, reply] {
      ai::ai_models(router, reader_of(secrets), provider, japanese, [reply](Result<std::vector<std::string>> listed) {
        if (listed) reply.resolve(WireJson(*listed));
        else reply.reject(listed.error());
      });
    });
  });

  table.set_deferred_body("ai_test", [secrets](CommandContext& c, const Args& args, Deferred reply) {
    auto router = state<provider::Router>(c.app.states(), "router", "ai_test");
    auto store = state<settings::SettingsStore>(c.app.states(), "store", "ai_test");
    if (!router || !store) {
      reply.reject(!router ? router.error() : store.error());
      return;
    }
    auto telemetry = telemetry_of(c.app.states(), "onboarding_test");
    c.app.spawn_blocking([router = *router, store = *store, secrets, provider = args.text(0),
                          model = args.optional_text(1), telemetry, reply] {
      ai::ai_test(router, store->get(), reader_of(secrets), provider, model, telemetry,
                  [reply](Result<ai::AiTestResult> result) {
                    if (result) reply.resolve(WireJson(*result));
                    else reply.reject(result.error());
                  });
    });
  });
}

}  // namespace tolvenmarch::ai
