/*
 * Declares the pages' commands as data and supplies the few bodies that need no feature behind
 * them. command_specs builds a fresh list, which CommandTable takes over and indexes by name;
 * features then fill in the empty bodies by those same names. The one body with state here draws
 * request ids from a counter shared through the managed states. Names, keys and argument order
 * form a contract with the pages and with the bodies, so a change here has to be matched on both
 * sides.
 */
#include "shell/commands.h"

#include "shell/app.h"

namespace tolvenmarch::shell {

namespace {

using T = ArgType;
// The body runs inside CommandTable::handle on the loop thread, so UI calls run one after another
// in the order they arrive, and a slow body delays everything else on the loop.
constexpr RunMode UI = RunMode::ui;
// Calls of a TASK command go to a pool independently of each other: two calls of the same command
// may overlap or finish in the other order, so a body has to guard the state it shares.
constexpr RunMode TASK = RunMode::task;
// Settings changes from the pages apply in the order they were sent: the later one wins.
constexpr RunMode ORDERED = RunMode::ordered_task;


// Gives the page a fresh id, such as it passes to "translate" and "cancel_translation" as
// requestId. It only reads the managed state and bumps an atomic, so it is quick enough for the
// loop thread.
Result<WireJson> next_request_id(CommandContext& context, const Args&) {
  auto counter = managed_state<RequestCounter>(context.app.states(), "router", "next_request_id");
  // Without a managed counter the page gets "state not managed for field `router` on command
  // `next_request_id`", and no id is used up.
  if (!counter) return tl::unexpected(counter.error());
  // take returns the value before the increment, so successive calls give 1, 2, 3 and so on, and
  // no two windows get the same id.
  return WireJson((*counter)->take());
}

// These fixed answers still have to be installed as bodies: a command whose body is empty rejects
// the call instead of resolving it with null.
Result<WireJson> answer_null(CommandContext&, const Args&) { return WireJson(); }
Result<WireJson> answer_true(CommandContext&, const Args&) { return WireJson(true); }
// The page receives an object without members, not null, so it can look up keys in the answer
// without a null check first.
Result<WireJson> answer_empty_object(CommandContext&, const Args&) { return WireJson::from_text("{}"); }

// Leaves the deferred body empty in each entry. When body is omitted as well, both test false in
// run and the call is rejected until set_body or set_deferred_body installs one.
CommandSpec entry(std::string name, std::vector<ArgSpec> args, std::vector<std::string_view> supplied, RunMode mode,
                 CommandBody body = {}) {
  return CommandSpec{std::move(name), std::move(args), std::move(supplied), mode, std::move(body), {}};
}

}  // namespace

// The names are the keys that set_body and set_deferred_body look up; after a rename here, an
// installer still using the old name gets false and the command stays without a body.
std::vector<CommandSpec> command_specs() {
  // Bodies fetch arguments by position, so inserting or reordering one shifts the indexes: in
  // "translate" requestId is 0, request 1 and onEvent 2. The order also decides which error is
  // reported: a requestId of -1 rejects the call before request is read or the channel opened.
  // Keys with an "or null" type may be left out: "meeting_sentences" with {"id": 4} runs with an
  // empty "after". "settings_set" must keep ORDERED, since under TASK an earlier change could be
  // applied after a later one.
  return {
      // Application core.
      entry("settings_get", {}, {"store"}, UI),
      entry("settings_set", {{"value", T::json}, {"save", T::text_or_null}}, {"app", "window"}, ORDERED),
      entry("platform_info", {}, {}, UI),
      entry("app_packaged", {}, {}, UI),
      entry("data_backup", {}, {"app"}, TASK),
      entry("data_restore", {}, {"app"}, TASK),
      entry("running_apps", {}, {"app"}, TASK),
      entry("chat_apps_installed", {}, {}, UI),
      entry("open_chat_app", {{"app", T::chat_app}}, {"store"}, UI),
      entry("open_help_page", {{"page", T::help_page}}, {"store"}, UI),
      entry("paste_allowed", {}, {}, UI, answer_true),
      entry("paste_allow", {}, {}, TASK, answer_null),
      entry("paste_forget", {}, {}, UI, answer_null),
      entry("desktop_hotkeys", {}, {}, UI, answer_empty_object),
      // Selection capture, popup and quick actions.
      entry("popup_apply", {{"text", T::text}, {"keep", T::boolean_or_null}}, {"app"}, UI),
      entry("popup_copy", {{"text", T::text}}, {"app"}, UI),
      entry("popup_fit", {{"height", T::number}}, {"app"}, UI),
      entry("popup_geometry", {}, {"app"}, UI),
      entry("popup_hide", {}, {"app"}, UI),
      entry("popup_reset_geometry", {}, {"app"}, UI),
      entry("popup_retry", {}, {"app"}, UI),
      entry("popup_user_change", {}, {"app"}, UI),
      entry("quickbar_action", {{"action", T::text}}, {"app"}, UI),
      entry("quickbar_fit", {{"width", T::number}, {"height", T::number}}, {"app"}, UI),
      entry("quickbar_hide", {}, {"app"}, UI),
      entry("clipboard_write", {{"text", T::text}}, {}, UI),
      entry("show_main_window", {}, {"app"}, UI),
      // AI routing and translation.
      entry("translate", {{"requestId", T::whole_number}, {"request", T::translate_request}, {"onEvent", T::channel}},
           {"app", "router"}, TASK),
      entry("cancel_translation", {{"requestId", T::whole_number}}, {"router"}, UI),
      entry("next_request_id", {}, {"router"}, UI, next_request_id),
      entry("ai_choices", {}, {"app"}, UI),
      entry("ai_key_set", {{"provider", T::text}, {"key", T::text}}, {"app"}, UI),
      entry("ai_keys_status", {}, {}, UI),
      entry("ai_models", {{"provider", T::text}}, {"router", "store"}, TASK),
      entry("ai_test", {{"provider", T::text}, {"model", T::text_or_null}}, {"app", "router"}, TASK),
      entry("writing_advice_make", {{"lang", T::lang}}, {"app", "router"}, TASK),
      // AI back ends and their accounts.
      entry("account_status", {{"account", T::account}}, {"cli"}, TASK),
      entry("account_install", {{"account", T::account}, {"onProgress", T::channel}}, {"cli"}, TASK),
      entry("account_login", {{"account", T::account}, {"onEvent", T::channel}}, {"app", "cli", "login"}, TASK),
      entry("account_login_code", {{"code", T::text}}, {"login"}, TASK),
      entry("account_login_open", {}, {"app", "login"}, UI),
      entry("account_login_cancel", {}, {"login"}, UI),
      entry("claude_status", {}, {"cli"}, TASK),
      entry("codex_status", {}, {}, TASK),
      entry("open_claude_login", {}, {"cli"}, UI),
      // History, glossary and reading.
      entry("glossary_list", {}, {"history"}, UI),
      entry("glossary_add", {{"ja", T::text}, {"vi", T::text}, {"note", T::text}, {"kind", T::term_kind}},
           {"history", "store"}, UI),
      entry("glossary_update", {{"id", T::integer}, {"ja", T::text}, {"vi", T::text}, {"note", T::text}},
           {"history", "store"}, UI),
      entry("glossary_delete", {{"id", T::integer}}, {"history"}, UI),
      entry("glossary_team", {}, {"store", "cache"}, UI),
      entry("japanese_reading", {{"text", T::text}}, {}, UI),
      entry("writing_stats", {{"days", T::integer_or_null}}, {"history"}, UI),
      entry("writing_advice_get", {{"lang", T::lang}}, {"history"}, UI),
      entry("data_wipe", {}, {"app"}, UI),
      entry("conversation_keigo_set", {{"conversationId", T::integer}, {"keigo", T::keigo}}, {"history"}, UI),
      entry("conversation_target_set",
           {{"conversationId", T::integer}, {"source", T::text_lang}, {"target", T::text_lang}}, {"history"}, UI),
      // Meetings and subtitles.
      entry("meeting_start", {{"target", T::text_or_null}}, {"app"}, TASK),
      entry("meeting_stop", {}, {"meetings"}, TASK),
      entry("meeting_pause", {}, {"meetings"}, TASK),
      entry("meeting_resume", {}, {"meetings"}, TASK),
      entry("meeting_state", {}, {"meetings"}, UI),
      entry("meeting_available", {}, {"app"}, UI),
      entry("meeting_key_set", {{"key", T::text}}, {}, TASK),
      entry("meeting_key_status", {}, {}, UI),
      entry("meeting_export", {{"name", T::text}, {"markdown", T::text}}, {"app"}, TASK),
      entry("meetings_list", {}, {"history"}, UI),
      entry("meeting_sentences", {{"id", T::integer}, {"after", T::integer_or_null}}, {"history"}, UI),
      entry("meeting_delete", {{"id", T::integer}}, {"history"}, UI),
      entry("meeting_open_record", {}, {"app"}, UI),
      entry("meeting_open_settings", {}, {"app"}, UI),
      entry("subtitles_interactive", {{"on", T::boolean}}, {"app"}, UI),
      entry("subtitles_size", {{"width", T::number}, {"height", T::number}}, {"app"}, UI),
      entry("subtitles_fit", {{"width", T::number}, {"height", T::number}}, {"app"}, UI),
      entry("subtitles_hide", {}, {"app"}, UI),
      // Cloud account, telemetry and updates.
      entry("cloud_login", {{"via", T::text_or_null}}, {"app", "store", "login"}, TASK),
      entry("cloud_login_cancel", {}, {"login"}, UI),
      entry("cloud_logout", {}, {"app"}, TASK),
      entry("cloud_me", {}, {"app"}, TASK),
      entry("cloud_plan", {}, {}, TASK),
      entry("app_info", {}, {"app"}, TASK),
      entry("report_send", {{"stage", T::stage}, {"kind", T::text}, {"message", T::text}}, {"app"}, TASK),
      entry("telemetry_install_id", {}, {}, UI),
      entry("telemetry_onboarding", {{"step", T::text}, {"choice", T::text_or_null}}, {}, UI),
      entry("update_status", {}, {"app"}, UI),
      entry("update_check", {}, {"app"}, TASK),
      entry("update_install", {{"onEvent", T::channel}}, {"app"}, TASK),
      entry("rating_due", {}, {"store", "history"}, UI),
      entry("rating_open", {}, {"store"}, UI),
  };
}

}  // namespace tolvenmarch::shell
