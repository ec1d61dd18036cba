#include "app/startup.h"

#include <fmt/format.h>

#include <cstdio>

#include "ai/plan.h"
#include "app/desktop_features.h"
#include "app/launch.h"
#include "app/leftovers.h"
#include "app/package.h"
#include "history/history.h"
#include "popup/show.h"
#include "settings/save_queue.h"
#include "provider/claude_cli.h"
#include "shell/app.h"
#include "shell/window.h"
#include "subtitles/subtitles.h"
#include "util/folders.h"
#include "util/log.h"
#include "util/runtime.h"

namespace tolvenmarch::app {
namespace {

auto core_log() { return log::get("tolvenmarch_lib"); }

shell::WindowOptions popup_window() {
  return {.label = "popup", .size = {440, 300}, .min_size = shell::Size{360, 120}, .decorated = false,
          .skip_taskbar = true};
}
shell::WindowOptions quickbar_window() {
  // Resizable for the program only: a fixed-size GTK window ignores the sizes the page reports; the
  // bar is unmanaged, so the user cannot resize it.
  return {.label = "quickbar", .size = {300, 40}, .decorated = false, .skip_taskbar = true,
          .always_on_top = true, .focus_on_show = false, .takes_focus = false};
}

Result<void> create_hidden_window(shell::App& app, const shell::WindowOptions& options) {
  auto created = app.create_window(options);
  if (!created) return fail(fmt::format("could not create the {} window: {}", options.label, created.error()));
  return {};
}

void start_autostart_task(SetupContext& context, std::shared_ptr<settings::SettingsStore> store,
                          nlohmann::json settings_copy) {
  auto package = context.platform.package;
  auto autostart = context.platform.autostart;
  auto program = context.platform.system ? context.platform.system->own_exe() : std::nullopt;
  if (!package || !autostart) return;
  shell::App& app = context.app;
  context.runtime.spawn_blocking([package, autostart, program, store, settings_copy, &app] {
    package::AutostartContext autostart_context{*package, *autostart, program};
    if (package->is_packaged())
      package::sync_autostart_from_startup_task(autostart_context, *store,
                                                [&app](const nlohmann::json& s) { emit_settings_changed(app, s, {}); });
    else
      package::autostart_at_start(autostart_context, settings_copy);
  });
}

// Fatal steps end setup with their error; the caller adds the hook prefix.
Result<Visibility> run_setup(SetupContext& context) {
  auto& app = context.app;
  auto& features = *context.features;
  // Logging: the log folder and its outputs.
  auto logs = folders::log_dir(context.env);
  if (!logs) return tl::unexpected(logs.error());
  if (auto started = log::init(*logs, {.to_stdout = context.log_to_stdout}); !started) return tl::unexpected(started.error());
  // Settings: the store loaded (or made), the shortcuts' pause lifted, a copy for the steps below.
  auto config = folders::config_dir(context.env);
  if (!config) return tl::unexpected(config.error());
  auto system = context.platform.system;
  std::shared_ptr<settings::SettingsStore> store = settings::SettingsStore::load(
      *config / "settings.json",
      {.profile = context.profile, .ui_language_is_japanese = [system] {
         auto lang = system ? system->ui_language() : std::nullopt;
         return lang && lang->starts_with("ja");
       }});
  const bool onboarded = store->get_bool("onboarded") == true;
  if (store->get_bool("hotkeysPaused") == true)
    if (auto resumed = store->set_key("hotkeysPaused", false); !resumed)
      core_log()->warn("could not resume hotkeys: {}", resumed.error());
  const nlohmann::json settings_copy = store->get();
  // Leftovers: old model files removed, on a thread of their own.
  auto data = folders::data_dir(context.env);
  if (!data) return tl::unexpected(data.error());
  auto cleanup = runtime::spawn_named_thread("leftovers", [folder = *data, settings_copy] {
    leftovers::cleanup_leftovers_thread(folder, settings_copy);
  });
  if (!cleanup) return fail("failed to spawn thread");
  cleanup->detach();
  // The settings store under management; the autostart entry brought in line with the settings.
  app.states().manage(store);
  settings::finish_store_saves_at_end(app, store);
  start_autostart_task(context, store, settings_copy);
  // Usage numbers.
  if (auto telemetry = features.init_telemetry(); !telemetry)
    core_log()->warn("usage numbers unavailable: {}", telemetry.error());
  // The history: history.db opened (or made) in the data folder.
  std::error_code ec;
  std::filesystem::create_directories(*data, ec);
  auto history = history::History::open(*data / "history.db");
  if (!history) return tl::unexpected(history.error());
  app.states().manage(std::shared_ptr<history::History>(std::move(*history)));
  // Retention: old history rows removed at once and then every 6 hours.
  auto retention = runtime::spawn_named_thread("retention", [features = context.features, clock = context.clock] {
    for (;;) {
      features->retention_cleanup();
      clock->sleep(kRetentionInterval);
    }
  });
  if (!retention) return fail("failed to spawn thread");
  retention->detach();
  // AI back ends and meetings (unfinished meetings of a previous run closed).
  // The Claude Code back end runs the model the settings name; this also starts its spare process.
  if (auto cli = app.states().get<provider::claude_cli::ClaudeCli>()) cli->set_model(ai::claude_model_setting(settings_copy));
  features.create_ai_backends();
  features.create_meetings();
  if (auto closed = features.close_open_meetings(); !closed)
    core_log()->warn("could not close unfinished meetings: {}", closed.error());
  features.manage_claude_cli();
  // The hidden windows: popup, quick bar, subtitles.
  for (const auto& options : {popup_window(), quickbar_window()})
    if (auto created = create_hidden_window(app, options); !created) return tl::unexpected(created.error());
  if (auto created = subtitles::create_window(app, context.platform.desktop, context.clock, context.env); !created)
    return fail(fmt::format("could not create the subtitles window: {}", created.error()));
  if (auto popup_state = app.states().get<popup::PopupState>()) popup::attach_popup_window(app, popup_state);
  // Selection watch, tray, global shortcuts, update checks.
  features.start_selection_watch();
  if (auto tray = features.build_tray(); !tray) return tl::unexpected(tray.error());
  features.apply_hotkeys();
  features.spawn_update_checks();
  // The main window's close handler: closing hides it and says the program still runs.
  auto main = app.window("main");
  if (!main) return Visibility::hidden;
  std::weak_ptr<shell::Window> weak_main = main;
  main->set_event_handler([weak_main, features = context.features](const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::close_requested) return;
    if (auto window = weak_main.lock()) window->hide();
    features->notify_still_running();
  });
  // Visibility: a launch with a hotkey runs it, a background launch stays hidden, else the main
  // window shows (before onboarding, always).
  bool background = is_background_launch(context.args) ||
                    (context.platform.package && context.platform.package->launched_by_startup_task());
  auto request = hotkey_request_from_args(context.args);
  if (onboarded && request) {
    features.run_hotkey_action(request->action, request->activation_token);
    return Visibility::hidden_hotkey_ran;
  }
  if (onboarded && background) return Visibility::hidden;
  main->show();
  return Visibility::shown;
}

}  // namespace

Result<Visibility> setup(SetupContext& context) {
  auto result = run_setup(context);
  if (!result) return fail(fmt::format("error encountered during setup hook: {}", result.error()));
  return result;
}

}  // namespace tolvenmarch::app
