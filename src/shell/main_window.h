// Bringing the main window to the front, as the tray, a second launch, the main hotkey and the
// features that send the user to a tab of it (meetings, updates) do. Loop thread only.
#pragma once

#include <optional>
#include <string>

namespace tolvenmarch::shell {

class App;

// Brings the main window to the front: out of the minimised state, shown, focused. Nothing happens
// without one. `activation_token`: a launch's startup-notification token.
void show_main_window(App& app, std::optional<std::string> activation_token = std::nullopt);

}  // namespace tolvenmarch::shell
