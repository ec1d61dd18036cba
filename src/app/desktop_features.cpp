/*
 * Connects start-up, the tray, global shortcuts and the settings commands to the feature modules,
 * using the shell's managed states as the meeting point. States are looked up when a call needs
 * them, so what works depends on what has been managed by then: history and settings for the
 * clean-up, the quick-action bar's state for the selection watch, the hotkey state for shortcuts.
 * Shortcuts and hotkey launches both end in run_action, which applies the pause setting and picks
 * the popup, the main window or the meeting toggle. Settings changes come back in through
 * DesktopEffects, which calls the tray, the meetings and the same DesktopFeatures object.
 */
#include "app/desktop_features.h"

#include "app/launch.h"
#include "app/package.h"
#include "cloud/commands.h"
#include "history/history.h"
#include "history/upkeep.h"
#include "hotkeys/hotkeys.h"
#include "meeting/controls.h"
#include "meeting/meeting_state.h"
#include "popup/flow.h"
#include "provider/claude_cli.h"
#include "provider/router.h"
#include "quickbar/quickbar.h"
#include "selection_watch/watch.h"
#include "services/services.h"
#include "settings/save_queue.h"
#include "settings/settings_events.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/main_window.h"
#include "subtitles/subtitles.h"
#include "telemetry/identity.h"
#include "telemetry/start.h"
#include "tray/notices.h"
#include "tray/tray.h"
#include "updates/updater.h"
#include "util/folders.h"
#include "util/log.h"

#include <unistd.h>

namespace tolvenmarch::app {
namespace {

auto core_log() { return log::get("tolvenmarch_lib"); }

// What a settings change sets off in the rest of the program. It owns nothing: the shell, the
// platform and the features are held by reference and must outlive it.
class DesktopEffects final : public settings::SettingsEffects {
 public:
  DesktopEffects(shell::App& app, platform::Platform& platform, Features& features)
      : app_(app), platform_(platform), features_(features) {}

  std::vector<std::string> apply_hotkeys() override { return features_.apply_hotkeys(); }
  void refresh_tray_labels() override { tray::refresh_tray_labels(app_); }
  void relabel_tray() override { tray::relabel_tray(app_); }
  void refresh_ai_menu() override { tray::refresh_ai_menu(app_); }
  void sync_meeting_item() override { tray::sync_meeting_item(app_); }
  // Without a managed meeting state the answer is false, the same as for a meeting that is not
  // running.
  bool meeting_running() override {
    auto meetings = app_.states().get<meeting::Meetings>();
    return meetings && meetings->is_running();
  }
  void stop_listening() override {
    if (auto meetings = app_.states().get<meeting::Meetings>()) meeting::stop_listening(*meetings);
  }
  void subtitles_hide() override { subtitles::hide(app_); }
  // Reaches only a back end that is already managed; otherwise the call has no effect and the
  // model is not kept here for later.
  void set_claude_model(const std::string& model) override {
    if (auto cli = app_.states().get<provider::claude_cli::ClaudeCli>()) cli->set_model(model);
  }
  // Empty when the platform lacks either the package or the autostart part, in which case nothing
  // is attempted. A missing executable path does not stop the call; it is passed on as an empty
  // optional.
  std::optional<bool> apply_autostart(const settings::Json& settings) override {
    if (!platform_.package || !platform_.autostart) return std::nullopt;
    auto program = platform_.system ? platform_.system->own_exe() : std::nullopt;
    return package::apply_autostart({*platform_.package, *platform_.autostart, program}, settings);
  }
  void retention_cleanup() override { features_.retention_cleanup(); }
  void emit_changed(const settings::Json& settings, const settings::SaveSource& source) override {
    emit_settings_changed(app_, settings, source);
  }
  void hide_main_window() override {
    if (auto window = app_.window("main")) window->hide();
  }
  void notify_installed() override {
    if (platform_.notices) tray::notify_installed(app_, *platform_.notices);
  }

 private:
  shell::App& app_;
  platform::Platform& platform_;
  Features& features_;
};

// The tray's meeting item and the subtitles hotkey.
class MeetingToggle final : public services::MeetingToggle {
 public:
  // Shares ownership of the meeting state, so toggling needs no lookup and the state lives at
  // least as long as this object.
  MeetingToggle(shell::App& app, std::shared_ptr<meeting::Meetings> meetings) : app_(app), meetings_(std::move(meetings)) {}
  void toggle() override { meeting::toggle(app_, meetings_); }

 private:
  shell::App& app_;
  std::shared_ptr<meeting::Meetings> meetings_;
};

}  // namespace

void emit_settings_changed(shell::App& app, const settings::Json& settings, const settings::SaveSource& source) {
  settings::emit_changed(app, settings, source);
}

// Any language other than exactly "ja" gets the Vietnamese text. For example, "ja" with the reason
// "timeout" gives "開けません (timeout)".
std::string open_failed_text(const std::string& language, const std::string& reason) {
  return fmt::format("{} ({})", language == "ja" ? "開けません" : "Không mở được", reason);
}

// The package answer is taken once, here, while the language is looked up at each call and so
// follows the settings. The secrets and the opener are captured as their own handles, but the
// shell is captured by reference and must outlive the result. On a platform without secrets or an
// opener, the matching function is left unassigned.
std::shared_ptr<services::CoreServices> make_core_services(shell::App& app, const platform::Platform& platform) {
  auto core = std::make_shared<services::CoreServices>();
  core->packaged = platform.package && platform.package->is_packaged();
  if (auto secrets = platform.secrets) core->read_secret = [secrets](const std::string& name) { return secrets->read(name); };
  core->language = [&app] {
    auto store = app.states().get<settings::SettingsStore>();
    return std::string(records::word(store ? store->language() : records::Lang::vi));
  };
  if (auto opener = platform.opener) {
    // The error text uses the language the caller passes, not core->language, so the caller
    // decides which language the user sees.
    core->open_path = [opener](const std::string& address, const std::string& language) -> Result<void> {
      auto opened = opener->open(address);
      if (!opened) return fail(open_failed_text(language, opened.error()));
      return {};
    };
  }
  return core;
}

void install_core_commands(shell::CommandTable& table) {
  table.set_body("app_packaged", [](shell::CommandContext& c, const shell::Args&) -> Result<shell::WireJson> {
    auto core = c.app.states().get<services::CoreServices>();
    return shell::WireJson(core && core->packaged);
  });
}

DesktopFeatures::DesktopFeatures(shell::App& app, platform::Platform platform, env::Env env)
    : app_(app), platform_(std::move(platform)), env_(std::move(env)) {}

// Defined here, where watch.h is included: the header only forward-declares Watch, and destroying
// the unique_ptr needs the complete type.
DesktopFeatures::~DesktopFeatures() = default;

void DesktopFeatures::start_selection_watch() {
  // The member is set only after a successful start, so a call that failed, for instance because
  // the bar's state was not managed yet, can be repeated later.
  if (selection_watch_) return;
  auto state = app_.states().get<quickbar::QuickbarState>();
  if (!state) {
    core_log()->warn("the selection watch needs the quick-action bar's state");
    return;
  }
  auto bar = std::make_shared<quickbar::Quickbar>(app_, platform_, state);
  auto watch = selection_watch::Watch::start(platform_, bar, app_.clock(), env_, static_cast<std::uint32_t>(::getpid()));
  if (!watch) {
    core_log()->error("{}", watch.error());
    return;
  }
  selection_watch_ = std::move(*watch);
}

// Returns silently unless both the history and the settings are managed. The callback tells the
// pages through "history:changed"; a failed emit is ignored, since the clean-up does not depend on
// it.
void DesktopFeatures::retention_cleanup() {
  auto history = app_.states().get<history::History>();
  auto store = app_.states().get<settings::SettingsStore>();
  if (!history || !store) return;
  history::retention_cleanup(*history, store->get(), history->now_ms(),
                                 [this] { (void)app_.events().emit("history:changed", shell::WireJson()); });
}

Result<void> DesktopFeatures::init_telemetry() {
  telemetry::Start start;
  start.env = env_;
  start.data_dir = folders::data_dir(env_);
  start.clock = app_.shared_clock();
  start.proxy_in_use = [env = env_, system = platform_.system] { return telemetry::proxy_in_use(env, system->desktop_proxy()); };
  // Asks the settings at each call, so a change takes effect without a new init. With no store the
  // answer is true; with one, only a value that compares equal to false turns it off.
  start.enabled = [&app = app_] {
    auto store = app.states().get<settings::SettingsStore>();
    return !store || store->get_bool("telemetry") != false;
  };
  telemetry::SenderParts& sender = start.sender;
  // Looked up once, unlike the meetings' cloud calls below: a router managed after this point does
  // not reach the sender.
  if (auto router = app_.states().get<provider::Router>()) sender.engine = router->http().shared_engine();
  sender.secrets = platform_.secrets;
  sender.app_version = TOLVENMARCH_VERSION;
  sender.channel = telemetry::channel();
  sender.os = telemetry::windows_version(platform_.system->os_version());
  sender.run_blocking = [&app = app_](std::function<void()> job) { app.spawn_blocking(std::move(job)); };
  // The probe is read only here, so set_tool_version_probe must be called before init_telemetry to
  // have an effect.
  if (probe_) sender.probe_tool_versions = probe_;
  return telemetry::init(app_.states(), std::move(start));
}

// Manages two states: the meetings themselves and the toggle that other features use, both sharing
// one Meetings object. It must run before the subtitles hotkey can work, because run_action gets
// the toggle from the managed states.
void DesktopFeatures::create_meetings() {
  meeting::MeetingsSetup setup;
  setup.job = job::create();
  setup.secrets = platform_.secrets;
  setup.resource_folder = platform_.program_folder ? platform_.program_folder : folders::resource_dir();
  setup.env = env_;
  // The router, made later in the start-up, owns the HTTP engine the cloud calls share.
  setup.cloud = [&app = app_, parts = cloud::cloud_parts(app_, platform_, env_, nullptr)](
                    std::string path, nlohmann::json body, std::function<void(cloud::CloudResult)> done) {
    // A copy for each request, so setting the engine leaves the shared parts as they were. While
    // no router is managed, the copy keeps the engine it came with.
    cloud::Connection connection = parts->cloud;
    if (auto router = app.states().get<provider::Router>()) connection.engine = router->http().shared_engine();
    cloud::cloud_request(connection, std::move(path), std::move(body), std::move(done));
  };
  auto meetings = std::make_shared<meeting::Meetings>(std::move(setup));
  app_.states().manage(meetings);
  app_.states().manage<services::MeetingToggle>(std::make_shared<MeetingToggle>(app_, meetings));
}

// Unlike retention_cleanup, a history that is not managed is reported as an error instead of being
// passed over.
Result<void> DesktopFeatures::close_open_meetings() {
  auto history = app_.states().get<history::History>();
  if (!history) return fail("the history is not open");
  return history->close_open_meetings();
}

// An empty list is also the answer when the settings, the hotkey state or the platform's shortcuts
// are missing and nothing was applied.
std::vector<std::string> DesktopFeatures::apply_hotkeys() {
  auto store = app_.states().get<settings::SettingsStore>();
  auto state = app_.states().get<hotkeys::HotkeyState>();
  if (!store || !state || !platform_.shortcuts) return {};
  return hotkeys::apply_hotkeys(*store, *state, *platform_.shortcuts);
}

void DesktopFeatures::run_hotkey_action(HotkeyAction action, std::optional<std::string> activation_token) {
  run_action(action, std::move(activation_token));
}

void DesktopFeatures::hotkey_pressed(const platform::Shortcut& shortcut, platform::ShortcutState state,
                                     std::uint32_t) {
  // Each shortcut reports a press and a release; acting on the press alone keeps one keystroke
  // from running its action twice.
  if (state == platform::ShortcutState::released) return;
  auto hotkeys = app_.states().get<hotkeys::HotkeyState>();
  // A shortcut with no action in the hotkey state is ignored, as is every shortcut while that
  // state is not managed.
  auto action = hotkeys ? hotkeys->action_for(shortcut) : std::nullopt;
  if (action) run_action(*action, std::nullopt);
}

// The common end of shortcut presses and launch requests. Pausing holds back only the three popup
// actions: with hotkeysPaused true, review is logged and dropped, while main still shows the
// window and subtitles still toggles. Without a settings store nothing counts as paused.
void DesktopFeatures::run_action(HotkeyAction action, std::optional<std::string> activation_token) {
  core_log()->info("hotkey action {}", hotkey_action_word(action));
  auto store = app_.states().get<settings::SettingsStore>();
  const bool paused = store && store->get_bool("hotkeysPaused") == true;
  switch (action) {
    case HotkeyAction::auto_:
    case HotkeyAction::review:
    case HotkeyAction::reading:
      if (paused) {
        log::get("tolvenmarch_lib::hotkeys")->info("{} pressed while paused", hotkey_action_word(action));
        return;
      }
      popup::start_hotkey_popup(app_, action, std::move(activation_token));
      return;
    case HotkeyAction::main: show_main_window(std::move(activation_token)); return;
    case HotkeyAction::subtitles:
      // Handed to the shell as a task, so this call does not wait for the toggle. The activation
      // token is not used on this path.
      app_.spawn_task([&app = app_] { services::meeting_toggle(app.states()).toggle(); });
      return;
  }
}

void DesktopFeatures::show_main_window(std::optional<std::string> activation_token) {
  shell::show_main_window(app_, std::move(activation_token));
}

Result<void> DesktopFeatures::build_tray() {
  tray::TrayParts parts{platform_.tray, nullptr, [this] { apply_hotkeys(); }, ai::codex_finder(env_)};
  // The reader holds its own handle to the secrets, so it stays usable after this call returns,
  // and it builds a secret_reader for each lookup.
  if (auto secrets = platform_.secrets)
    parts.read_secret = [secrets](std::string_view name) { return ai::secret_reader(*secrets)(name); };
  return tray::build_tray(app_, std::move(parts));
}

void DesktopFeatures::spawn_update_checks() {
  if (auto updater = app_.states().get<updates::Updater>()) updater->spawn_start_check();
}

void DesktopFeatures::notify_still_running() {
  // Its mark is saved off the loop: the close handler runs on the loop thread.
  if (auto notices = platform_.notices)
    settings::save_off_the_loop(app_, "the tray notice's mark", [&app = app_, notices] { tray::notify_still_running(app, *notices); });
}

void DesktopFeatures::on_second_instance(const std::vector<std::string>& args,
                                         std::optional<std::string> activation_token) {
  auto store = app_.states().get<settings::SettingsStore>();
  // A missing store or setting counts as not onboarded, so a second launch with --background then
  // shows the main window instead of doing nothing.
  bool onboarded = store && store->get_bool("onboarded") == true;
  SecondLaunch action = second_launch_action(args, onboarded);
  switch (action.kind) {
    case SecondLaunch::Kind::run_hotkey:
      // second_launch_action fills request whenever it answers run_hotkey, so it can be
      // dereferenced here without a check.
      run_hotkey_action(action.request->action, action.request->activation_token ? action.request->activation_token
                                                                                 : activation_token);
      break;
    case SecondLaunch::Kind::show_main_window: show_main_window(std::move(activation_token)); break;
    case SecondLaunch::Kind::nothing: break;
  }
}

// Each call makes a new object that refers to this one and its platform member, so the caller must
// drop it before this object goes away.
std::unique_ptr<settings::SettingsEffects> DesktopFeatures::settings_effects() {
  return std::make_unique<DesktopEffects>(app_, platform_, *this);
}

}  // namespace tolvenmarch::app
