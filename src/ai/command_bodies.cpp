/*
 * Supplies the bodies of the page's AI commands and the warm-up of the AI router.
 * install_ai_commands registers the bodies, which look up the shared services when a command
 * arrives and move work that may block to the pool. Answers come through the Deferred reply, often
 * from a later callback, while a translation's pieces travel on their own channel. Plans draw on
 * the same two sources, a secret reader and the test for Codex, so keys and settings are read
 * afresh rather than held here.
 */
#include "ai/command_bodies.h"

#include <mutex>
#include <variant>

#include "ai/commands.h"
#include "ai/translate.h"
#include "ai/translation_filing.h"
#include "ai/writing_advice.h"
#include "glossary/team_glossary.h"
#include "history/history.h"
#include "platform/secrets.h"
#include "services/services.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/events.h"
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

// The returned function owns a share of the secrets and reads on each call, so a key saved later
// is seen without building new sources. A stored empty value counts as no key.
ai::SecretReader reader_of(const std::shared_ptr<platform::Secrets>& secrets) {
  return [secrets](std::string_view name) -> std::optional<std::string> {
    auto value = secrets->read(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
}

ai::PlanSources plan_sources(const std::shared_ptr<platform::Secrets>& secrets, std::function<bool()> codex_found) {
  // The commands call codex_found() without testing it, and calling an empty std::function throws;
  // a missing test therefore means that Codex is not found.
  if (!codex_found) codex_found = [] { return false; };
  return {reader_of(secrets), std::move(codex_found)};
}

// Looks up the router and the store at each warm-up, so it can be registered before them and does
// nothing until both exist. The states are held by reference and must outlive it.
class RouterWarmup final : public services::AiWarmup {
 public:
  RouterWarmup(const shell::ManagedStates& states, ai::PlanSources sources)
      : states_(states), sources_(std::move(sources)) {}
  void warm_up() override {
    auto router = states_.get<provider::Router>();
    auto store = states_.get<settings::SettingsStore>();
    if (!router || !store) return;
    router->warm_up(ai::provider_plan(*store, std::nullopt, sources_));
  }

 private:
  const shell::ManagedStates& states_;
  ai::PlanSources sources_;
};

// Runs `body` on the blocking pool and answers its result there.
void answer_on_pool(shell::App& app, Deferred reply, std::function<Result<WireJson>()> body) {
  app.spawn_blocking([reply, body = std::move(body)] { reply.answer(body()); });
}

// Builds the callbacks a translation needs and starts it. They own shares of the services they
// use, because the translation may go on after this function has returned; app is held by
// reference and must outlive them.
void start_translate(shell::App& app, const ai::PlanSources& sources, std::uint64_t id,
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
    translation_context(glossary::HistoryServices{*history, *store, *glossary}, r);
  };
  services.plan = [store = *store, sources](const std::optional<ai::AiChoice>& choice) {
    // One copy of the settings serves both the plan and its labels, so a save in between cannot
    // make them disagree. The labels are made before the plan is moved out.
    auto settings = store->get();
    auto plan = ai::provider_plan(settings, choice, sources);
    auto labels = ai::route_labels(plan, settings);
    return std::make_pair(std::move(plan), std::move(labels));
  };
  services.save = [history = *history](const records::TranslateRequest& r, const records::Sections& s,
                                       const records::Timing& t) { return save_translation(*history, r, s, t); };
  services.history_changed = [&app] { app.events().emit("history:changed", WireJson()); };
  services.telemetry = states.get<services::Telemetry>();
  // The first piece of the answer handed to the page is logged: the display checks time the road by it.
  auto send = [events, id, first = std::make_shared<std::once_flag>()](records::StreamEvent e) {
    // The flag is shared because a std::once_flag cannot be copied, while the callback may be. The
    // line is logged after the send, once per translation.
    const bool delta = std::holds_alternative<records::DeltaEvent>(e);
    events->send(e);
    if (delta) std::call_once(*first, [id] { logger()->info("translation {}: first delta sent to the page", id); });
  };
  auto started = ai::translate(*router, std::move(services), id, std::move(request), std::move(send),
                               [reply] { reply.resolve(WireJson()); });
  if (!started) reply.reject(started.error());
}

}  // namespace

void manage_ai_warmup(shell::ManagedStates& states, std::shared_ptr<platform::Secrets> secrets,
                      std::function<bool()> codex_found) {
  states.manage<services::AiWarmup>(
      std::make_shared<RouterWarmup>(states, plan_sources(secrets, std::move(codex_found))));
}

void install_ai_commands(shell::CommandTable& table, std::shared_ptr<platform::Secrets> secrets,
                         std::function<bool()> codex_found) {
  const ai::PlanSources sources = plan_sources(secrets, codex_found);
  table.set_deferred_body("translate", [sources](CommandContext& c, const Args& args, Deferred reply) {
    // The arguments are taken out of args before the job is queued, as args is only borrowed for
    // the call. The job is mutable so that it can move the request on.
    shell::App& app = c.app;
    // Gathering the context reads the history: off the task pool.
    app.spawn_blocking([&app, sources, id = args.whole_number(0), request = args.request(1), events = args.channel(2),
                        reply]() mutable { start_translate(app, sources, id, std::move(request), events, reply); });
  });

  // The id is the number that translate got as its first argument. The answer is the same whether
  // or not cancel finds such a translation.
  table.set_body("cancel_translation", [](CommandContext& c, const Args& args) -> Result<WireJson> {
    auto router = state<provider::Router>(c.app.states(), "router", "cancel_translation");
    if (!router) return tl::unexpected(router.error());
    (*router)->cancel(args.whole_number(0));
    return WireJson();
  });

  table.set_deferred_body("ai_keys_status", [sources](CommandContext& c, const Args&, Deferred reply) {
    answer_on_pool(c.app, reply, [sources]() -> Result<WireJson> {
      return WireJson(ai::keys_status(sources.read_secret, sources.codex_found()));
    });
  });

  table.set_deferred_body("ai_key_set", [secrets](CommandContext& c, const Args& args, Deferred reply) {
    shell::App& app = c.app;
    answer_on_pool(app, reply, [&app, secrets, provider = args.text(0), key = args.text(1)]() -> Result<WireJson> {
      // The menu and the event follow only a stored key; a failed save returns first and touches
      // neither.
      if (auto stored = ai::ai_key_set(*secrets, provider, key); !stored) return tl::unexpected(stored.error());
      services::tray_menu(app.states()).refresh_ai_menu();
      app.events().emit("ai:keys-changed", WireJson());
      return WireJson();
    });
  });

  table.set_deferred_body("ai_choices", [sources](CommandContext& c, const Args&, Deferred reply) {
    shell::App& app = c.app;
    answer_on_pool(app, reply, [&app, sources]() -> Result<WireJson> {
      auto store = state<settings::SettingsStore>(app.states(), "store", "ai_choices");
      // A missing store is no error here, unlike in ai_models or ai_test: the choices are then
      // built from empty settings.
      ai::Settings settings = store ? (*store)->get() : ai::Settings::object();
      return WireJson(ai::ai_choices(settings, ai::keys_status(sources.read_secret, sources.codex_found())));
    });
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
      // The list arrives through the callback, perhaps after this job has ended, so the reply is
      // copied into both lambdas.
      ai::ai_models(router, reader_of(secrets), provider, japanese, [reply](Result<std::vector<std::string>> listed) {
        if (listed) reply.resolve(WireJson(*listed));
        else reply.reject(listed.error());
      });
    });
  });

  table.set_deferred_body("writing_advice_make", [sources](CommandContext& c, const Args& args, Deferred reply) {
    const auto& states = c.app.states();
    auto router = state<provider::Router>(states, "router", "writing_advice_make");
    auto store = state<settings::SettingsStore>(states, "store", "writing_advice_make");
    auto history = state<history::History>(states, "history", "writing_advice_make");
    if (!router || !store || !history) {
      reply.reject(!router ? router.error() : !store ? store.error() : history.error());
      return;
    }
    // An unknown language word falls back to vi. This language comes with the command, while the
    // Japanese flag on the next line comes from the settings.
    auto lang = records::from_word<records::Lang>(args.word(0)).value_or(records::Lang::vi);
    // The plan is passed as a function, so it is made from the settings as they are when it is
    // asked for.
    ai::AdviceServices services{*router, *history, (*store)->language() == records::Lang::ja,
                                [store = *store, sources] { return ai::provider_plan(*store, std::nullopt, sources); }};
    // The issue query reads the history: off the task pool. The request itself answers later.
    c.app.spawn_blocking([services = std::move(services), lang, reply] {
      ai::writing_advice_make(services, lang, [reply](Result<records::WritingAdvice> made) {
        if (made) reply.resolve(WireJson(*made));
        else reply.reject(made.error());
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
    // Not checked like the two above: without telemetry the test still runs.
    auto telemetry = c.app.states().get<services::Telemetry>();
    c.app.spawn_blocking([router = *router, store = *store, secrets, provider = args.text(0),
                          model = args.optional_text(1), telemetry, reply] {
      // The settings are read inside the job, so the test sees those in force when it starts, not
      // when the command arrived.
      ai::ai_test(router, store->get(), reader_of(secrets), provider, model, telemetry,
                  [reply](Result<ai::AiTestResult> result) {
                    if (result) reply.resolve(WireJson(*result));
                    else reply.reject(result.error());
                  });
    });
  });
}

}  // namespace tolvenmarch::ai
