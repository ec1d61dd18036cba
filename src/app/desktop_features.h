// The features start-up and the settings commands reach in this program, wired to the shell and the
// platform: windows, events, autostart, the second launch, the tray and its notices, telemetry,
// meetings, hotkeys, the selection watch, update checks, retention and the program's core services
// (services::CoreServices). The AI back ends come with the command table (install_commands), so
// their start-up calls keep the plain defaults of Features.
#pragma once

#include <functional>
#include <memory>

#include "app/features.h"
#include "platform/platform.h"
#include "settings/settings_commands.h"
#include "util/env.h"

namespace tolvenmarch::selection_watch {
class Watch;
}

namespace tolvenmarch::shell {
class App;
class CommandTable;
}
namespace tolvenmarch::services {
struct CoreServices;
}

namespace tolvenmarch::app {

// Any thread. Tells every page what the settings are now: "settings:changed" {settings, from, save},
// where `from` is the window whose change it was, or empty, and `save` the tag its page gave the save.
void emit_settings_changed(shell::App& app, const settings::Json& settings, const settings::SaveSource& source);

// The program's core services, wired to the platform (package, secrets, the opener) and to the
// settings store the app manages (the user's language; "vi" until it is managed).
std::shared_ptr<services::CoreServices> make_core_services(shell::App& app, const platform::Platform& platform);

// `app_packaged`: whether the program runs as a Store package (false without core services).
void install_core_commands(shell::CommandTable& table);

// The opener's error in the user's language: "{Không mở được|開けません} ({reason})".
std::string open_failed_text(const std::string& language, const std::string& reason);

class DesktopFeatures final : public Features {
 public:
  // `env` holds the test switches the selection watch reads.
  DesktopFeatures(shell::App& app, platform::Platform platform, env::Env env = env::process());
  ~DesktopFeatures() override;

  // Any thread: the age limit of the history (needs the history and the settings under management).
  void retention_cleanup() override;
  // Loop thread, once, after the settings store is managed: the usage numbers and their upload.
  Result<void> init_telemetry() override;
  // What the upload runs once before its first cycle: learns the command-line tools' versions, then
  // calls its argument.
  void set_tool_version_probe(std::function<void(std::function<void()>)> probe) { probe_ = std::move(probe); }
  // Manages the meeting state (its listener sits beside this program's executable) and the toggle.
  void create_meetings() override;
  Result<void> close_open_meetings() override;
  std::vector<std::string> apply_hotkeys() override;
  void run_hotkey_action(HotkeyAction action, std::optional<std::string> activation_token) override;
  // A global shortcut's press or release, with the server time of the key event.
  void hotkey_pressed(const platform::Shortcut& shortcut, platform::ShortcutState state, std::uint32_t time);
  void show_main_window(std::optional<std::string> activation_token) override;
  // Loop thread, at start: the tray icon and its menu; its pause item re-applies the shortcuts
  // through apply_hotkeys.
  Result<void> build_tray() override;
  // Once, at start: the scheduled update checks of the managed updater (none: nothing to schedule).
  void spawn_update_checks() override;
  // Loop thread: the main window's close handler, after hiding the window.
  void notify_still_running() override;
  // Once; a second call does nothing. Needs the quick-action bar's state under management.
  void start_selection_watch() override;

  // Loop thread: a second launch's arguments (program path first).
  // `activation_token`: the launch's own token, used when its arguments carry none.
  void on_second_instance(const std::vector<std::string>& args, std::optional<std::string> activation_token);

  std::unique_ptr<settings::SettingsEffects> settings_effects();

 private:
  void run_action(HotkeyAction action, std::optional<std::string> activation_token);

  shell::App& app_;
  platform::Platform platform_;
  env::Env env_;
  std::unique_ptr<selection_watch::Watch> selection_watch_;
  std::function<void(std::function<void()>)> probe_;
};

}  // namespace tolvenmarch::app
