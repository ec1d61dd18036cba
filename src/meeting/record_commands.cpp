/*
 * Registers the bodies of three commands that read or delete recorded meetings. Each one fetches
 * the history from the app's state when it is called, not at registration, passes the history's
 * errors on unchanged and turns a success into JSON for the caller.
 */
#include "meeting/record_commands.h"

#include "history/history.h"
#include "history/history_commands.h"
#include "shell/app.h"
#include "shell/command_table.h"

namespace tolvenmarch::meeting {

using shell::Args;
using shell::CommandContext;
using shell::WireJson;

void install_record_commands(shell::CommandTable& table) {
  table.set_body("meetings_list", [](CommandContext& context, const Args&) -> Result<WireJson> {
    auto history = shell::managed_state<history::History>(context.app.states(), "history", "meetings_list");
    if (!history) return tl::unexpected(history.error());
    auto meetings = (*history)->meetings();
    if (!meetings) return tl::unexpected(meetings.error());
    return WireJson(*meetings);
  });
  table.set_body("meeting_sentences", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = shell::managed_state<history::History>(context.app.states(), "history", "meeting_sentences");
    if (!history) return tl::unexpected(history.error());
    auto sentences = (*history)->meeting(args.integer(0), args.optional_integer(1));
    if (!sentences) return tl::unexpected(sentences.error());
    // Two layers are unwrapped here: the outer result says whether the lookup worked, the inner
    // one whether the meeting exists. An unknown id is thus a successful lookup that found
    // nothing, and needs its own error.
    if (!*sentences) return fail("no such meeting");
    return WireJson(**sentences);
  });
  table.set_body("meeting_delete", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto history = shell::managed_state<history::History>(context.app.states(), "history", "meeting_delete");
    if (!history) return tl::unexpected(history.error());
    // The language of the history's messages is passed along with the id; success answers with an
    // empty value.
    auto deleted = (*history)->delete_meeting(args.integer(0), history::message_lang(context.app.states()));
    if (!deleted) return tl::unexpected(deleted.error());
    return WireJson();
  });
}

}  // namespace tolvenmarch::meeting
