/*
 * Shows desktop notices and remembers that a tray notice has appeared. Both tray notices take
 * their language and shortcuts from the settings store and pass through show_tray_notice, which
 * sets the flag that notify_still_running checks first.
 */
#include "tray/notices.h"

#include "settings/settings_events.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "tray/texts.h"
#include "util/log.h"

namespace tolvenmarch::tray {

void show_notice(platform::Notices& notices, std::string_view title, std::string_view body) {
  if (auto shown = notices.show(title, body); !shown)
    log::get("tolvenmarch_lib::platform::win::notice")->warn("could not show a notification: {}", shown.error());
}

void show_tray_notice(shell::App& app, platform::Notices& notices, const std::string& title, const std::string& body) {
  // The flag is set before the notice is shown, so a notice that then fails to appear still counts
  // as shown. Without a store the notice appears unmarked.
  if (auto store = app.states().get<settings::SettingsStore>()) {
    if (auto saved = store->set_key("trayNoticeShown", true, settings::announce_to(app, "tray")); !saved)
      log::get("tolvenmarch_lib::tray")->warn("could not save settings: {}", saved.error());
  }
  show_notice(notices, title, body);
}

void notify_installed(shell::App& app, platform::Notices& notices) {
  auto store = app.states().get<settings::SettingsStore>();
  if (!store) return;
  auto text = installed_notice(store->language(), store->hotkeys_or_defaults());
  show_tray_notice(app, notices, text.title, text.body);
}

void notify_still_running(shell::App& app, platform::Notices& notices) {
  auto store = app.states().get<settings::SettingsStore>();
  // Anything but a stored true, such as a missing key, lets the notice through.
  if (!store || store->get_bool("trayNoticeShown") == true) return;
  auto text = still_running_notice(store->language(), store->hotkeys_or_defaults());
  show_tray_notice(app, notices, text.title, text.body);
}

}  // namespace tolvenmarch::tray
