/*
 * Binds the glossary commands to the command table. Each body looks up the managed state it needs
 * and returns the lookup's error before using it, then reads its arguments by position, calls the
 * glossary function and wraps the outcome as WireJson. The positions must agree with the order in
 * which the command table declares the arguments.
 */
#include "glossary/glossary_commands.h"

#include "glossary/glossary.h"
#include "glossary/team_glossary.h"
#include "history/history.h"
#include "records/wire.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"

namespace tolvenmarch::glossary {
namespace {

using shell::Args;
using shell::CommandContext;
using shell::WireJson;

template <class E>
E word_arg(const Args& args, std::size_t i) {
  // E must be the enum whose words the table accepts at position i, since the result is
  // dereferenced without a test here.
  return *records::from_word<E>(args.word(i));  // the command table has already checked the word
}

}  // namespace

void install_glossary_commands(shell::CommandTable& table) {
  table.set_body("glossary_list", [](CommandContext& context, const Args&) -> Result<WireJson> {
    auto history = shell::managed_state<history::History>(context.app.states(), "history", "glossary_list");
    if (!history) return tl::unexpected(history.error());
    auto list = glossary_list(**history);
    if (!list) return tl::unexpected(list.error());
    return WireJson::record(*list);
  });
  table.set_body("glossary_add", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = shell::managed_state<history::History>(context.app.states(), "history", "glossary_add");
    auto store = shell::managed_state<settings::SettingsStore>(context.app.states(), "store", "glossary_add");
    // Both lookups have run by now; when both fail, the history's error is the one returned.
    if (!history) return tl::unexpected(history.error());
    if (!store) return tl::unexpected(store.error());
    // Arguments are ja, vi, note, kind; the reply is the id that the History gives for the term.
    auto id = glossary_add(**history, **store, args.text(0), args.text(1), args.text(2),
                           word_arg<records::TermKind>(args, 3));
    if (!id) return tl::unexpected(id.error());
    return WireJson(*id);
  });
  table.set_body("glossary_update", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = shell::managed_state<history::History>(context.app.states(), "history", "glossary_update");
    auto store = shell::managed_state<settings::SettingsStore>(context.app.states(), "store", "glossary_update");
    if (!history) return tl::unexpected(history.error());
    if (!store) return tl::unexpected(store.error());
    // The id comes first, so the texts sit one position later than in glossary_add: ja is 1, vi 2,
    // note 3.
    auto updated = glossary_update(**history, **store, args.integer(0), args.text(1), args.text(2), args.text(3));
    if (!updated) return tl::unexpected(updated.error());
    return WireJson();
  });
  table.set_body("glossary_delete", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = shell::managed_state<history::History>(context.app.states(), "history", "glossary_delete");
    if (!history) return tl::unexpected(history.error());
    auto deleted = glossary_delete(**history, args.integer(0));
    if (!deleted) return tl::unexpected(deleted.error());
    // Success carries no value, so the reply is an empty WireJson, as for glossary_update.
    return WireJson();
  });
  table.set_body("glossary_team", [](CommandContext& context, const Args&) -> Result<WireJson> {
    auto store = shell::managed_state<settings::SettingsStore>(context.app.states(), "store", "glossary_team");
    auto cache = shell::managed_state<team_glossary::TeamGlossaryCache>(context.app.states(), "cache", "glossary_team");
    if (!store) return tl::unexpected(store.error());
    if (!cache) return tl::unexpected(cache.error());
    // Only missing state fails this command. A missing or malformed glossary file still gives a
    // successful reply, with the problem in the record's error field.
    return WireJson::record(team_glossary::glossary_team(**store, **cache));
  });
}

}  // namespace tolvenmarch::glossary
