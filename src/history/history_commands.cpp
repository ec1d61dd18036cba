/*
 * Binds command names to bodies that fetch the History from the app's managed state, call it
 * directly or through a helper, and turn the outcome into JSON. A missing History or a failed call
 * becomes the command's rejection. The preference, statistics and advice bodies return their
 * answer themselves; the wipe hands its reply to a job on the blocking pool and is answered from
 * there. That job therefore takes with it what it needs from the context: the History, the
 * language and the callback that announces the change.
 */
#include "history/history_commands.h"

#include "history/conversation_commands.h"
#include "history/history.h"
#include "history/upkeep.h"
#include "records/wire.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"

namespace tolvenmarch::history {
namespace {

using shell::Args;
using shell::CommandContext;
using shell::WireJson;

// The managed state a body needs, or the rejection that names what is missing.
template <class T>
Result<std::shared_ptr<T>> state(CommandContext& context, std::string_view field, std::string_view command) {
  return shell::managed_state<T>(context.app.states(), field, command);
}

template <class E>
E word_arg(const Args& args, std::size_t i) {
  return *records::from_word<E>(args.word(i));  // the command table has already checked the word
}

// "history:changed" to every window; a failure to send is ignored.
HistoryChanged history_changed(shell::App& app) {
  // Holds the app by reference and is called from the blocking pool, so the app must outlive any
  // job that carries it.
  return [&app] { (void)app.events().emit("history:changed", WireJson()); };
}

}  // namespace

// Japanese needs both a settings store and ja chosen in it; a missing store is tested first, so it
// is not dereferenced.
MessageLang message_lang(const shell::ManagedStates& states) {
  auto store = states.get<settings::SettingsStore>();
  return store && store->language() == records::Lang::ja ? MessageLang::ja : MessageLang::vi;
}

void install_history_commands(shell::CommandTable& table) {
  table.set_body("conversation_keigo_set", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = state<history::History>(context, "history", "conversation_keigo_set");
    if (!history) return tl::unexpected(history.error());
    auto set = conversation_keigo_set(**history, args.integer(0), word_arg<records::Keigo>(args, 1));
    if (!set) return tl::unexpected(set.error());
    return WireJson();
  });
  table.set_body("conversation_target_set", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = state<history::History>(context, "history", "conversation_target_set");
    if (!history) return tl::unexpected(history.error());
    auto set = conversation_target_set(**history, args.integer(0), word_arg<records::TextLang>(args, 1),
                                       word_arg<records::TextLang>(args, 2));
    if (!set) return tl::unexpected(set.error());
    return WireJson();
  });
  table.set_body("writing_stats", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = state<history::History>(context, "history", "writing_stats");
    if (!history) return tl::unexpected(history.error());
    // The period is counted back from the History's own clock, the one that stamps its rows.
    // `now_ms` does not take the connection mutex; `writing_stats` runs after it as a separate
    // operation.
    auto stats = (*history)->writing_stats(writing_stats_cutoff((*history)->now_ms(), args.optional_integer(0)));
    if (!stats) return tl::unexpected(stats.error());
    return WireJson(*stats);
  });
  table.set_body("writing_advice_get", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = state<history::History>(context, "history", "writing_advice_get");
    if (!history) return tl::unexpected(history.error());
    auto advice = (*history)->writing_advice(args.word(0));
    if (!advice) return tl::unexpected(advice.error());
    // Two layers: the Result was checked above, and the optional inside it is empty when there is
    // no advice, which is an empty answer and not an error.
    return *advice ? WireJson(**advice) : WireJson();
  });
  // Emptying and compacting a large history takes seconds: on the blocking pool, so the windows
  // go on answering meanwhile.
  table.set_deferred_body("data_wipe", [](CommandContext& context, const Args&, shell::Deferred reply) {
    auto history = state<history::History>(context, "history", "data_wipe");
    if (!history) {
      reply.reject(history.error());
      return;
    }
    // The shared pointer is copied into the job, so the History stays alive until the wipe ends.
    // The language is read now, before the job starts, so the job does not use `context`, which it
    // holds no claim on.
    context.app.spawn_blocking([history = *history, lang = message_lang(context.app.states()),
                                changed = history_changed(context.app), reply] {
      // Each path through the job must answer `reply` once, as nothing else does after the body
      // has returned.
      auto wiped = data_wipe(*history, lang, changed);
      if (!wiped) {
        reply.reject(wiped.error());
        return;
      }
      reply.resolve(WireJson());
    });
  });
}

}  // namespace tolvenmarch::history
