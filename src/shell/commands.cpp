#include "shell/commands.h"

#include <fmt/format.h>

#include "shell/app.h"

namespace tolvenmarch::shell {

namespace {

using T = ArgType;
constexpr RunMode UI = RunMode::ui;
constexpr RunMode TASK = RunMode::task;

CommandBody not_available(std::string name) {
  return [name](CommandContext&, const Args&) -> Result<Json> {
    return fail(fmt::format("{} is not available yet", name));
  };
}

std::shared_ptr<CoreServices> core(CommandContext& context) { return context.app.states().get<CoreServices>(); }

Result<Json> next_request_id(CommandContext& context, const Args&) {
  auto counter = context.app.states().get<RequestCounter>();
  if (!counter) return fail("state not managed for field `router` on command `next_request_id`");
  return Json(counter->take());
}

Result<Json> app_packaged(CommandContext& context, const Args&) {
  auto services = core(context);
  return Json(services && services->packaged);
}

Result<Json> meeting_key_status(CommandContext& context, const Args&) {
  auto services = core(context);
  if (!services || !services->read_secret) return fail("meeting_key_status is not available yet");
  auto key = services->read_secret("soniox-api-key");
  return Json(key.has_value() && !key->empty());
}

Result<Json> rating_open(CommandContext& context, const Args&) {
  auto services = core(context);
  if (!services || !services->language || !services->open_path) return fail("rating_open is not available yet");
  auto opened = services->open_path(std::string(kStoreReviewAddress), services->language());
  if (!opened) return fail(opened.error());
  return Json();
}

Result<Json> answer_null(CommandContext&, const Args&) { return Json(); }
Result<Json> answer_true(CommandContext&, const Args&) { return Json(true); }
Result<Json> answer_empty_object(CommandContext&, const Args&) { return Json::object(); }

CommandSpec spec(std::string name, std::vector<ArgSpec> args, std::vector<std::string_view> supplied, RunMode mode,
                 CommandBody body = {}) {
  if (!body) body = not_available(name);
  return CommandSpec{std::move(name), std::move(args), std::move(supplied), mode, std::move(body)};
}

}  // namespace

std::vector<CommandSpec> command_specs() {
  return {
      // Application core.
      spec("settings_get", {}, {"store"}, UI),
      spec("settings_set", {{"value", T::json}}, {"app", "window"}, TASK),
      spec("platform_info", {}, {}, UI),
      spec("app_packaged", {}, {}, UI, app_packaged),
      spec("data_backup", {}, {"app"}, TASK),
      spec("data_restore", {}, {"app"}, TASK),
      spec("running_apps", {}, {"app"}, TASK),
      spec("chat_apps_installed", {}, {}, UI),
      spec("open_chat_app", {{"app", T::chat_app}}, {"store"}, UI),
      spec("open_help_page", {{"page", T::help_page}}, {"store"}, UI),
      spec("paste_allowed", {}, {}, UI, answer_true),
      spec("paste_allow", {}, {}, TASK, answer_null),
      spec("paste_forget", {}, {}, UI, answer_null),
      spec("desktop_hotkeys", {}, {}, UI, answer_empty_object),
      // Selection capture, popup and quick actions.
      spec("popup_apply", {{"text", T::text}, {"keep", T::boolean_or_null}}, {"app"}, UI),
      spec("popup_copy", {{"text", T::text}}, {"app"}, UI),
      spec("popup_fit", {{"height", T::number}}, {"app"}, UI),
      spec("popup_geometry", {}, {"app"}, UI),
      spec("popup_hide", {}, {"app"}, UI),
      spec("popup_reset_geometry", {}, {"app"}, UI),
      spec("popup_retry", {}, {"app"}, UI),
      spec("popup_user_change", {}, {"app"}, UI),
      spec("quickbar_action", {{"action", T::text}}, {"app"}, UI),
      spec("quickbar_fit", {{"width", T::number}, {"height", T::number}}, {"app"}, UI),
      spec("quickbar_hide", {}, {"app"}, UI),
      spec("clipboard_write", {{"text", T::text}}, {}, UI),
      spec("show_main_window", {}, {"app"}, UI),
      // AI routing and translation.
      spec("translate", {{"requestId", T::whole_number}, {"request", T::translate_request}, {"onEvent", T::channel}},
           {"app", "router"}, TASK),
      spec("cancel_translation", {{"requestId", T::whole_number}}, {"router"}, UI),
      spec("next_request_id", {}, {"router"}, UI, next_request_id),
      spec("ai_choices", {}, {"app"}, UI),
      spec("ai_key_set", {{"provider", T::text}, {"key", T::text}}, {"app"}, UI),
      spec("ai_keys_status", {}, {}, UI),
      spec("ai_models", {{"provider", T::text}}, {"router", "store"}, TASK),
      spec("ai_test", {{"provider", T::text}, {"model", T::text_or_null}}, {"app", "router"}, TASK),
      spec("writing_advice_make", {{"lang", T::lang}}, {"app", "router"}, TASK),
      // AI back ends and their accounts.
      spec("account_status", {{"account", T::account}}, {"cli"}, TASK),
      spec("account_install", {{"account", T::account}, {"onProgress", T::channel}}, {"cli"}, TASK),
      spec("account_login", {{"account", T::account}, {"onEvent", T::channel}}, {"app", "cli", "login"}, TASK),
      spec("account_login_code", {{"code", T::text}}, {"login"}, TASK),
      spec("account_login_open", {}, {"app", "login"}, UI),
      spec("account_login_cancel", {}, {"login"}, UI),
      spec("claude_status", {}, {"cli"}, TASK),
      spec("codex_status", {}, {}, TASK),
      spec("open_claude_login", {}, {"cli"}, UI),
      // History, glossary and reading.
      spec("glossary_list", {}, {"history"}, UI),
      spec("glossary_add", {{"ja", T::text}, {"vi", T::text}, {"note", T::text}, {"kind", T::term_kind}},
           {"history", "store"}, UI),
      spec("glossary_update", {{"id", T::integer}, {"ja", T::text}, {"vi", T::text}, {"note", T::text}},
           {"history", "store"}, UI),
      spec("glossary_delete", {{"id", T::integer}}, {"history"}, UI),
      spec("glossary_team", {}, {"store", "cache"}, UI),
      spec("japanese_reading", {{"text", T::text}}, {}, UI),
      spec("writing_stats", {{"days", T::integer_or_null}}, {"history"}, UI),
      spec("writing_advice_get", {{"lang", T::lang}}, {"history"}, UI),
      spec("data_wipe", {}, {"app"}, UI),
      spec("conversation_keigo_set", {{"conversationId", T::integer}, {"keigo", T::keigo}}, {"history"}, UI),
      spec("conversation_target_set",
           {{"conversationId", T::integer}, {"source", T::text_lang}, {"target", T::text_lang}}, {"history"}, UI),
      // Meetings and subtitles.
      spec("meeting_start", {{"target", T::text_or_null}}, {"app"}, TASK),
      spec("meeting_stop", {}, {"meetings"}, TASK),
      spec("meeting_pause", {}, {"meetings"}, TASK),
      spec("meeting_resume", {}, {"meetings"}, TASK),
      spec("meeting_state", {}, {"meetings"}, UI),
      spec("meeting_available", {}, {"app"}, UI),
      spec("meeting_key_set", {{"key", T::text}}, {}, TASK),
      spec("meeting_key_status", {}, {}, UI, meeting_key_status),
      spec("meeting_export", {{"name", T::text}, {"markdown", T::text}}, {"app"}, TASK),
      spec("meetings_list", {}, {"history"}, UI),
      spec("meeting_sentences", {{"id", T::integer}}, {"history"}, UI),
      spec("meeting_delete", {{"id", T::integer}}, {"history"}, UI),
      spec("meeting_open_record", {}, {"app"}, UI),
      spec("meeting_open_settings", {}, {"app"}, UI),
      spec("subtitles_interactive", {{"on", T::boolean}}, {"app"}, UI),
      spec("subtitles_size", {{"width", T::number}, {"height", T::number}}, {"app"}, UI),
      spec("subtitles_fit", {{"width", T::number}, {"height", T::number}}, {"app"}, UI),
      spec("subtitles_hide", {}, {"app"}, UI),
      // Cloud account, telemetry and updates.
      spec("cloud_login", {{"via", T::text_or_null}}, {"app", "store", "login"}, TASK),
      spec("cloud_login_cancel", {}, {"login"}, UI),
      spec("cloud_logout", {}, {"app"}, TASK),
      spec("cloud_me", {}, {"app"}, TASK),
      spec("cloud_plan", {}, {}, TASK),
      spec("app_info", {}, {"app"}, TASK),
      spec("report_send", {{"stage", T::stage}, {"kind", T::text}, {"message", T::text}}, {"app"}, TASK),
      spec("telemetry_install_id", {}, {}, UI),
      spec("telemetry_onboarding", {{"step", T::text}, {"choice", T::text_or_null}}, {}, UI),
      spec("update_status", {}, {"app"}, UI),
      spec("update_check", {}, {"app"}, TASK),
      spec("update_install", {{"onEvent", T::channel}}, {"app"}, TASK),
      spec("rating_due", {}, {"store", "history"}, UI),
      spec("rating_open", {}, {"store"}, UI, rating_open),
  };
}

}  // namespace tolvenmarch::shell
