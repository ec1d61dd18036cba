/*
 * Builds the table of commands that the pages can call and puts the shared objects behind them
 * into the shell's state. The router is made early because its HTTP engine is then shared with the
 * cloud, update and report commands. Each feature adds its own commands to the one table, which
 * goes to the bridge near the end, once it is filled. Handlers run long after this setup, so they
 * capture copies or shared pointers, or look their state up when called. The exception is the
 * shell, held by reference, which must outlive them.
 */
#include "app/command_wiring.h"

#include <cctype>

#include "accounts/command_bodies.h"
#include "accounts/sign_in.h"
#include "ai/command_bodies.h"
#include "ai/plan.h"
#include "app/help_pages.h"
#include "capture/clipboard_commands.h"
#include "cloud/commands.h"
#include "glossary/glossary_commands.h"
#include "glossary/team_glossary.h"
#include "history/data_commands.h"
#include "history/history_commands.h"
#include "hotkeys/hotkeys.h"
#include "meeting/key_status.h"
#include "meeting/meeting_commands.h"
#include "meeting/record_commands.h"
#include "popup/commands.h"
#include "popup/flow.h"
#include "quickbar/quickbar.h"
#include "rating/rating.h"
#include "reading/reading_commands.h"
#include "settings/settings_commands.h"
#include "services/services.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/main_window.h"
#include "subtitles/subtitles.h"
#include "telemetry/commands.h"
#include "telemetry/identity.h"
#include "telemetry/report.h"
#include "tray/tray.h"
#include "updates/updater.h"
#include "util/folders.h"
#include "util/log.h"
#include "util/runtime.h"

#include <boost/asio/thread_pool.hpp>

namespace tolvenmarch::app {
namespace {

void install_settings_commands(shell::CommandTable& table, std::shared_ptr<DesktopFeatures> features,
                               std::optional<std::string> hotkey_owner) {
  // The store is looked up by type on each call, not captured here. If it is not managed, the
  // command returns that error instead of failing at setup.
  table.set_body("settings_get", [](shell::CommandContext& context, const shell::Args&) -> Result<shell::WireJson> {
    auto store = shell::managed_state<settings::SettingsStore>(context.app.states(), "store", "settings_get");
    if (!store) return tl::unexpected(store.error());
    return shell::WireJson(settings::settings_get(**store));
  });
  table.set_body("settings_set", [features](shell::CommandContext& context, const shell::Args& args) -> Result<shell::WireJson> {
    auto store = shell::managed_state<settings::SettingsStore>(context.app.states(), "store", "settings_set");
    if (!store) return tl::unexpected(store.error());
    settings::Json value;
    // The value is parsed before anything is saved, so unreadable JSON leaves the settings
    // untouched.
    if (auto read = json::read_into(args.json(0), value); !read) return fail(read.error().text());
    // The effects are asked for on each call, so this handler keeps the features alive but holds
    // no effects between calls.
    auto effects = features->settings_effects();
    auto saved = settings::settings_set(**store, *effects, std::move(value), {context.window, args.optional_text(1)});
    if (!saved) return tl::unexpected(saved.error());
    return shell::WireJson::record(saved->to_json());
  });
  table.set_body("show_main_window", [](shell::CommandContext& context, const shell::Args&) -> Result<shell::WireJson> {
    shell::show_main_window(context.app);
    return shell::WireJson();
  });
  // The hotkey owner was worked out once at setup and is captured by value, so later changes in
  // the environment do not show here.
  table.set_body("platform_info", [hotkey_owner](shell::CommandContext&, const shell::Args&) -> Result<shell::WireJson> {
    return shell::WireJson::record(settings::platform_info(settings::Profile::linux, hotkey_owner).to_json());
  });
}

std::shared_ptr<const telemetry::ReportParts> report_parts(shell::App& shell, const platform::Platform& platform,
                                                           const env::Env& env, const std::optional<job::Job>& job,
                                                           std::shared_ptr<http::Engine> engine) {
  // Gathers what a report needs as values and callables, so the report code does not reach for the
  // shell or platform itself. The callables do their work when invoked, not here. Two of them hold
  // `shell` by reference, so the parts must not be used after it is gone.
  auto parts = std::make_shared<telemetry::ReportParts>();
  parts->env = env;
  parts->engine = engine;
  parts->secrets = platform.secrets;
  parts->app_version = TOLVENMARCH_VERSION;
  parts->os = [system = platform.system] { return telemetry::windows_version(system->os_version()); };
  parts->log_dir = [env] { return folders::log_dir(env); };
  parts->tool_versions = [&shell, job, env](std::function<void(accounts::ToolVersions)> done) {
    accounts::report_tool_versions(shell, job, env, std::move(done));
  };
  parts->run_blocking = [&shell](std::function<void()> work) { shell.spawn_blocking(std::move(work)); };
  return parts;
}

}  // namespace

std::optional<std::string> wayland_hotkey_owner(const env::Env& env) {
  // An explicit session type of "wayland" decides at once. Otherwise a Wayland display counts only
  // when there is no X display: with both set and no session type, the answer is none.
  bool wayland = env("XDG_SESSION_TYPE") == "wayland" || (env::non_empty(env, "WAYLAND_DISPLAY") && !env::non_empty(env, "DISPLAY"));
  if (!wayland) return std::nullopt;
  // The whole list ("ubuntu:gnome"): the pages name the desktop by the first id they know.
  std::string desktop = env("XDG_CURRENT_DESKTOP").value_or("");
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can
  // be.
  for (char& c : desktop) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // May be an empty string when the desktop is not named. That still counts as an owner, so
  // callers must test whether there is a value, not whether the text is empty.
  return desktop;
}

Result<std::shared_ptr<shell::CommandTable>> install_commands(shell::App& shell, const platform::Platform& platform,
                                                              std::shared_ptr<DesktopFeatures> features,
                                                              const env::Env& env, const std::optional<job::Job>& job,
                                                              provider::CliBackends cli) {
  // One counter is both managed as state and given to the router, so request ids drawn through
  // either come from the same sequence and do not collide.
  auto counter = std::make_shared<shell::RequestCounter>();
  shell.states().manage(counter);
  shell.states().manage(make_core_services(shell, platform));
  provider::http_api::HttpConfig http_config;
  http_config.env = env;
  // Asked through a callable, so the time zone is read whenever the router's HTTP side needs it
  // and not fixed at startup.
  http_config.time_zone = [system = platform.system] { return system->time_zone(); };
  auto router = provider::make_router(counter, shell.runtime().tasks().get_executor(), std::move(http_config), std::move(cli));
  // Without a router there is no table at all. What was managed above stays in the shell's state.
  if (!router) return tl::unexpected(router.error());
  shell.states().manage(*router);
  // A request still in flight keeps its attempt, the router and the engine alive: every run ends,
  // on the pools, before they stop; then the engine ends what else it still runs.
  shell.before_runtime_stops([router = std::weak_ptr<provider::Router>(*router),
                              engine = std::weak_ptr<http::Engine>((*router)->http().shared_engine())] {
    // The hook holds weak pointers, so it does not itself prolong the life of the router or
    // engine, and it skips whichever is already gone.
    if (auto alive = router.lock()) {
      alive->quit();
      constexpr auto bound = tolvenmarch::shell::kQuitBound;
      // The wait is bounded: a run that does not end in time is logged and quitting goes on, so
      // one stuck request cannot hold the program open.
      if (!alive->wait_for_runs(bound))
        log::get("tolvenmarch_lib::provider")->warn("quitting with AI requests still running after {} ms", bound.count());
    }
    if (auto alive = engine.lock()) alive->shutdown();
  });
  ai::manage_ai_warmup(shell.states(), platform.secrets, ai::codex_finder(env));
  // The specs name the commands up front, and the install calls below attach the bodies, as
  // set_body does in install_settings_commands.
  auto table = std::make_shared<shell::CommandTable>(shell, shell::command_specs());
  install_core_commands(*table);
  ai::install_ai_commands(*table, platform.secrets, ai::codex_finder(env));
  shell.states().manage(std::make_shared<accounts::LoginState>());
  accounts::install_account_commands(*table, job, env, platform.opener);
  cloud::install_cloud_commands(shell, *table, cloud::cloud_parts(shell, platform, env, (*router)->http().shared_engine()));
  updates::UpdaterParts update_parts;
  update_parts.engine = (*router)->http().shared_engine();
  update_parts.env = env;
  // A platform without a package object counts as not packaged. The pointer is tested first
  // because the callable may find it null.
  update_parts.packaged = [package = platform.package] { return package && package->is_packaged(); };
  update_parts.clock = shell.shared_clock();
  update_parts.installer = platform.installer;
  update_parts.notices = platform.notices;
  // With no data folder the path keeps its default value, and setup goes on.
  if (auto data = folders::data_dir(env)) update_parts.attempt_file = *data / updates::kAttemptFile;
  // Reads the store at call time, so the updater sees current settings. With no store it gets an
  // empty object, never null.
  update_parts.settings = [&shell] {
    auto store = shell.states().get<settings::SettingsStore>();
    return store ? store->get() : nlohmann::json::object();
  };
  updates::install_update_commands(shell, *table, std::move(update_parts));
  install_settings_commands(*table, features, wayland_hotkey_owner(env));
  history::install_history_commands(*table);
  glossary::install_glossary_commands(*table);
  meeting::install_record_commands(*table);
  meeting::install_key_status_command(*table);
  reading::install_reading_commands(*table);
  telemetry::install_telemetry_commands(*table);
  telemetry::install_report_commands(*table, report_parts(shell, platform, env, job, (*router)->http().shared_engine()));
  capture::install_clipboard_commands(*table, platform);
  history::install_data_commands(*table, platform);
  meeting::install_meeting_commands(*table, platform);
  rating::install_rating_commands(*table);
  popup::manage_popup(shell, platform);
  shell.states().manage(std::make_shared<hotkeys::HotkeyState>());
  popup::install_popup_commands(*table);
  // The last argument is true only when no Wayland desktop owns the hotkeys. An owner with an
  // empty name still makes it false, since the optional is tested and not its text.
  quickbar::install_quickbar_commands(*table, shell, platform, quickbar::open_popup, !wayland_hotkey_owner(env));
  install_help_and_chat_commands(*table, platform);
  subtitles::install_subtitles_commands(*table, subtitles::Mode::in_program);
  shell.states().manage(std::make_shared<team_glossary::TeamGlossaryCache>());
  // The handler is set after the install calls above, so the bridge is not given a half-filled
  // table. The bridge and the caller get the same table object.
  shell.bridge().set_handler(table);
  shell.bridge().set_file_dialogs(platform.file_dialogs);
  return table;
}

}  // namespace tolvenmarch::app
