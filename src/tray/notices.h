// Desktop notices, and the tray's two of them: the program keeps running in the tray after its main window was
// closed (once, ever), and the program is ready after the first-run guide. Both name the user's
// current shortcuts; both mark `trayNoticeShown`.
#pragma once

#include <string>
#include <string_view>

#include "platform/notices.h"

namespace tolvenmarch::shell {
class App;
}

namespace tolvenmarch::tray {

// Shows one desktop notice; a failure is only logged, the caller carries on as if it was shown.
void show_notice(platform::Notices& notices, std::string_view title, std::string_view body);

// Marks `trayNoticeShown` (a failed save is logged; a good one sends "settings:changed" with `from`
// "tray"), then shows the notice either way.
void show_tray_notice(shell::App& app, platform::Notices& notices, const std::string& title, const std::string& body);
// After the first-run guide (whose caller hid the main window).
void notify_installed(shell::App& app, platform::Notices& notices);
// After the main window was closed, unless a tray notice was shown before.
void notify_still_running(shell::App& app, platform::Notices& notices);

}  // namespace tolvenmarch::tray
