/*
 * Binds the pages' meeting commands to the managed `Meetings` and to the file dialogs, the key
 * check and the main window. Commands that can answer at once have a plain body that returns a
 * Result. Those that wait for a pipe, a dialog or a key check take a `Deferred`, whose copies
 * travel through the callbacks until one resolves or rejects it. State is looked up on each call,
 * not at installation, so a missing object becomes that call's answer.
 */
#include "meeting/meeting_commands.h"

#include "meeting/controls.h"
#include "meeting/key_check.h"
#include "meeting/meeting_state.h"
#include "meeting/start.h"
#include "provider/router.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/main_window.h"
#include "util/atomic_file.h"

namespace tolvenmarch::meeting {
namespace {

using shell::Args;
using shell::CommandContext;
using shell::Deferred;
using shell::WireJson;

Result<std::shared_ptr<Meetings>> meetings_of(CommandContext& context, std::string_view command) {
  return shell::managed_state<Meetings>(context.app.states(), "meetings", command);
}

// A stop, pause or resume: answered once the line is written (or could not be).
void install_listener_command(shell::CommandTable& table, std::string_view name, void (Meetings::*send)(WriteDone)) {
  // `name` is a view, so the capture copies no characters: the text must outlive the table, as the
  // literals passed below do.
  table.set_deferred_body(name, [name, send](CommandContext& context, const Args&, Deferred reply) {
    auto meetings = meetings_of(context, name);
    if (!meetings) {
      reply.reject(meetings.error());
      return;
    }
    ((**meetings).*send)([reply](Result<void> sent) {
      // Success means that the line was written, not that the listener has obeyed; the pages learn
      // of that from a later "state" event.
      if (sent) reply.resolve(WireJson());
      else reply.reject(sent.error());
    });
  });
}

// The window is shown before the tab is asked for. The emit's result is dropped, so the window
// still opens when the event cannot be sent.
void open_main_window_at(shell::App& app, std::string_view tab) {
  shell::show_main_window(app);
  (void)app.events().emit("ui:open-tab", WireJson(tab));
}


// The export passes from the dialog's callback to the blocking pool, and `reply` is copied into
// each stage because the command's body has returned by then.
void install_export(shell::CommandTable& table, const platform::Platform& platform) {
  table.set_deferred_body("meeting_export", [&platform](CommandContext& context, const Args& args, Deferred reply) {
    auto dialogs = platform.file_dialogs;
    if (!dialogs) {
      reply.reject("file dialogs are not available on this desktop");
      return;
    }
    // Without a settings store `japanese` is false, so the dialog gets its Vietnamese title.
    auto store = context.app.states().get<settings::SettingsStore>();
    const bool japanese = store && store->language() == records::Lang::ja;
    platform::SaveDialog dialog{japanese ? "会議の記録を書き出す" : "Xuất lời thoại cuộc họp", {"Markdown", {"md"}},
                                args.text(0), "main"};
    shell::App& app = context.app;
    dialogs->choose_save_file(std::move(dialog), [&app, reply, markdown = args.text(1)](auto chosen) {
      // A dialog closed without a choice is no failure: it resolves with an empty value, while a
      // finished export resolves with the path.
      if (!chosen) {
        reply.resolve(WireJson());
        return;
      }
      // The disk write runs on the blocking pool so that a slow disk does not hold up the thread
      // that delivers the dialog's answer.
      app.spawn_blocking([reply, markdown, path = std::move(*chosen)] {
        // Into a neighbour first, renamed over the file once whole: a failed write (a full disk)
        // leaves an earlier file as it was.
        auto written = atomic_file::save(path, markdown);
        if (!written) reply.reject(written.error());
        else reply.resolve(WireJson(path.string()));
      });
    });
  });
}

void install_key_set(shell::CommandTable& table) {
  table.set_deferred_body("meeting_key_set", [](CommandContext& context, const Args& args, Deferred reply) {
    auto meetings = meetings_of(context, "meeting_key_set");
    if (!meetings) {
      reply.reject(meetings.error());
      return;
    }
    auto router = context.app.states().get<provider::Router>();
    shell::App& app = context.app;
    KeyCheckParts parts;
    // A missing router is tolerated here and leaves `engine` at its default, whereas missing
    // secrets end the command below.
    if (router) parts.engine = router->http().shared_engine();
    parts.secrets = (*meetings)->setup().secrets;
    parts.env = (*meetings)->setup().env;
    parts.run_blocking = [&app](std::function<void()> job) { app.spawn_blocking(std::move(job)); };
    if (!parts.secrets) {
      reply.reject("the secret store is not available");
      return;
    }
    meeting_key_set(parts, args.text(0), [reply](Result<void> saved) {
      if (saved) reply.resolve(WireJson());
      else reply.reject(saved.error());
    });
  });
}

}  // namespace

void install_meeting_commands(shell::CommandTable& table, const platform::Platform& platform) {
  table.set_body("meeting_start", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    auto meetings = meetings_of(context, "meeting_start");
    if (!meetings) return tl::unexpected(meetings.error());
    auto status = (*meetings)->start(context.app, args.optional_text(0));
    if (!status) return tl::unexpected(status.error());
    return WireJson(*status);
  });
  install_listener_command(table, "meeting_stop", &Meetings::stop);
  install_listener_command(table, "meeting_pause", &Meetings::pause);
  install_listener_command(table, "meeting_resume", &Meetings::resume);
  table.set_body("meeting_state", [](CommandContext& context, const Args&) -> Result<WireJson> {
    auto meetings = meetings_of(context, "meeting_state");
    if (!meetings) return tl::unexpected(meetings.error());
    return WireJson((*meetings)->status());
  });
  table.set_body("meeting_available", [](CommandContext& context, const Args&) -> Result<WireJson> {
    // Asks the states directly instead of through `meetings_of`, so that a missing `Meetings`
    // answers false and not an error.
    auto meetings = context.app.states().get<Meetings>();
    return WireJson(meetings && listener_path(meetings->setup().resource_folder).has_value());
  });
  table.set_body("meeting_open_record", [](CommandContext& context, const Args&) -> Result<WireJson> {
    auto meetings = context.app.states().get<Meetings>();
    // The id outlives the meeting, since `finish` leaves `meeting_id` in the status: a meeting
    // that has just ended can still be opened.
    auto id = meetings ? meetings->status().meeting_id : std::nullopt;
    open_main_window_at(context.app, "meetings");
    // Sent after the tab event, so the Meetings tab is asked for before the record in it. Without
    // an id only the tab opens.
    if (id) (void)context.app.events().emit("ui:open-meeting", WireJson(*id));
    return WireJson();
  });
  table.set_body("meeting_open_settings", [](CommandContext& context, const Args&) -> Result<WireJson> {
    hide_subtitles(context.app);
    open_main_window_at(context.app, "settings:subtitles");
    return WireJson();
  });
  install_export(table, platform);
  install_key_set(table);
}

}  // namespace tolvenmarch::meeting
