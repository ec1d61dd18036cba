/*
 * Binds command names to bodies that translate between the wire and the history code. A body
 * fetches the shared state it needs, reads its arguments by position, calls one operation and
 * turns the result into JSON; the first error on that path becomes the rejection. Commands with
 * nothing to return answer with an empty WireJson. The wipe alone is deferred: it hands its work
 * to the blocking pool and answers through a reply object.
 */
#include "history/commands/history_commands.h"

#include "history/commands/conversation_commands.h"
#include "history/commands/glossary.h"
#include "history/commands/upkeep.h"
#include "history/history.h"
#include "reading/japanese_reading.h"
#include "records/wire.h"
#include "services/services.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "team_glossary/team_glossary.h"

namespace tolvenmarch::history {
namespace {

using shell::Args;
using shell::CommandContext;
using shell::WireJson;

// The managed state a body needs, or the rejection that names what is missing.
template <class T>
Result<std::shared_ptr<T>> state(CommandContext& context, std::string_view field, std::string_view command) {
  // The command name goes along with the field so that the rejection can say which command lacked
  // which state.
  return shell::managed_state<T>(context.app.states(), field, command);
}

// Dereferences without a check, so E must be the type whose words the command table accepts at
// that position; a word unknown to E would be undefined behaviour here.
template <class E>
E word_arg(const Args& args, std::size_t i) {
  return *records::from_word<E>(args.word(i));  // the command table has already checked the word
}

// "history:changed" to every window; a failure to send is ignored.
HistoryChanged history_changed(shell::App& app) {
  // The callback holds the app by reference, so the app must outlive every copy of it, including
  // the one data_wipe takes to the blocking pool.
  return [&app] { (void)app.events().emit("history:changed", WireJson()); };
}

// The language of the texts a refusal is shown in: the user's.
MessageLang message_lang(CommandContext& context) {
  // Without a settings store the answer is Vietnamese rather than an error, so a missing store
  // can't hide the refusal itself.
  auto store = context.app.states().get<settings::SettingsStore>();
  return store && store->language() == records::Lang::ja ? MessageLang::ja : MessageLang::vi;
}

}  // namespace

// count_action is copied into the japanese_reading body and may be empty, which is the default.
// The argument indexes in the bodies must match the order in which the command table declares each
// command's arguments.
void install_history_commands(shell::CommandTable& table, CountAction count_action) {
  table.set_body("glossary_list", [](CommandContext& context, const Args&) -> Result<WireJson> {
    auto history = state<history::History>(context, "history", "glossary_list");
    if (!history) return tl::unexpected(history.error());
    // The first * opens the Result and the second the shared_ptr; the local shared_ptr keeps the
    // History alive for the whole call.
    auto list = glossary_list(**history);
    if (!list) return tl::unexpected(list.error());
    return WireJson::record(*list);
  });
  table.set_body("glossary_add", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    // Both states are looked up before either is checked, and history is checked first, so if both
    // are missing the caller hears about history.
    auto history = state<history::History>(context, "history", "glossary_add");
    auto store = state<settings::SettingsStore>(context, "store", "glossary_add");
    if (!history) return tl::unexpected(history.error());
    if (!store) return tl::unexpected(store.error());
    auto id = glossary_add(**history, **store, args.text(0), args.text(1), args.text(2),
                           word_arg<records::TermKind>(args, 3));
    if (!id) return tl::unexpected(id.error());
    return WireJson(*id);
  });
  table.set_body("glossary_update", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = state<history::History>(context, "history", "glossary_update");
    auto store = state<settings::SettingsStore>(context, "store", "glossary_update");
    if (!history) return tl::unexpected(history.error());
    if (!store) return tl::unexpected(store.error());
    // The arguments are the entry's id followed by three texts; unlike glossary_add, no word is
    // converted to a term kind here.
    auto updated = glossary_update(**history, **store, args.integer(0), args.text(1), args.text(2), args.text(3));
    if (!updated) return tl::unexpected(updated.error());
    return WireJson();
  });
  table.set_body("glossary_delete", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = state<history::History>(context, "history", "glossary_delete");
    if (!history) return tl::unexpected(history.error());
    auto deleted = glossary_delete(**history, args.integer(0));
    if (!deleted) return tl::unexpected(deleted.error());
    return WireJson();
  });
  table.set_body("glossary_team", [](CommandContext& context, const Args&) -> Result<WireJson> {
    auto store = state<settings::SettingsStore>(context, "store", "glossary_team");
    auto cache = state<team_glossary::TeamGlossaryCache>(context, "cache", "glossary_team");
    if (!store) return tl::unexpected(store.error());
    if (!cache) return tl::unexpected(cache.error());
    // This call has no error branch: once both states are found, the command resolves with
    // whatever record it returns.
    return WireJson::record(team_glossary::glossary_team(**store, **cache));
  });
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
    // Argument 1 is the source language and argument 2 the target. Both have the same type, so
    // swapping them would still compile.
    auto set = conversation_target_set(**history, args.integer(0), word_arg<records::TextLang>(args, 1),
                                       word_arg<records::TextLang>(args, 2));
    if (!set) return tl::unexpected(set.error());
    return WireJson();
  });
  table.set_body("writing_stats", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = state<history::History>(context, "history", "writing_stats");
    if (!history) return tl::unexpected(history.error());
    // The cutoff is worked out from the history's own clock, not the system's, so it is on the
    // same time base as that object. The period is optional and is passed on as it came.
    auto stats = (*history)->writing_stats(writing_stats_cutoff((*history)->now_ms(), args.optional_integer(0)));
    if (!stats) return tl::unexpected(stats.error());
    return WireJson(*stats);
  });
  table.set_body("writing_advice_get", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = state<history::History>(context, "history", "writing_advice_get");
    if (!history) return tl::unexpected(history.error());
    auto advice = (*history)->writing_advice(args.word(0));
    if (!advice) return tl::unexpected(advice.error());
    // Two layers are opened: the Result for database errors, then the optional. Having no stored
    // advice is a normal answer and resolves with an empty WireJson.
    return *advice ? WireJson(**advice) : WireJson();
  });
  // Emptying and compacting a large history takes seconds: on the blocking pool, so the windows
  // go on answering meanwhile.
  table.set_deferred_body("data_wipe", [](CommandContext& context, const Args&, shell::Deferred reply) {
    // A missing history is rejected at once, before any job is queued. Each path through this body
    // must end in exactly one reject or resolve, since nothing is returned to the caller.
    auto history = state<history::History>(context, "history", "data_wipe");
    if (!history) {
      reply.reject(history.error());
      return;
    }
    // The language and the callback are made here, before the job starts, because context is a
    // reference belonging to this call and the job may run after it ends. The captured shared_ptr
    // keeps the history alive until the wipe is done.
    context.app.spawn_blocking([history = *history, lang = message_lang(context), changed = history_changed(context.app), reply] {
      auto wiped = data_wipe(*history, lang, changed);
      if (!wiped) {
        reply.reject(wiped.error());
        return;
      }
      reply.resolve(WireJson());
    });
  });
  table.set_body("meetings_list", [](CommandContext& context, const Args&) -> Result<WireJson> {
    auto history = state<history::History>(context, "history", "meetings_list");
    if (!history) return tl::unexpected(history.error());
    auto meetings = (*history)->meetings();
    if (!meetings) return tl::unexpected(meetings.error());
    return WireJson(*meetings);
  });
  table.set_body("meeting_sentences", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = state<history::History>(context, "history", "meeting_sentences");
    if (!history) return tl::unexpected(history.error());
    auto sentences = (*history)->meeting(args.integer(0), args.optional_integer(1));
    if (!sentences) return tl::unexpected(sentences.error());
    // An empty optional means the id matched no meeting. That is rejected, whereas a missing
    // advice above is an ordinary empty answer.
    if (!*sentences) return fail("no such meeting");
    return WireJson(**sentences);
  });
  table.set_body("meeting_delete", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = state<history::History>(context, "history", "meeting_delete");
    if (!history) return tl::unexpected(history.error());
    // The language is passed along because the deletion can be refused with a text meant for the
    // user.
    auto deleted = (*history)->delete_meeting(args.integer(0), message_lang(context));
    if (!deleted) return tl::unexpected(deleted.error());
    return WireJson();
  });
  table.set_body("japanese_reading", [count_action](CommandContext& context, const Args& args) -> Result<WireJson> {
    // A given callback replaces telemetry, so a reading is counted in one place and not in both.
    // Counting comes before the conversion and doesn't depend on its outcome.
    if (count_action) {
      count_action("readings");
    } else {
      services::telemetry(context.app.states()).count_action(services::Counter::readings);
    }
    return WireJson(reading::japanese_reading(args.text(0)));
  });
}

}  // namespace tolvenmarch::history
