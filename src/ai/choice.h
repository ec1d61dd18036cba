// The AI back end and model chosen in the tray's AI menu.
#pragma once

#include <string>

namespace tolvenmarch::shell {
class App;
}

namespace tolvenmarch::ai {

// Stores `provider` as `aiProvider` and `model` under that provider's model key in one save. When
// the save fails it logs the warning and changes nothing else; otherwise it sends
// "settings:changed" with `from` "tray", rebuilds the tray's AI menu and, for "claude", moves Claude
// Code's waiting process to the new model. Any thread.
void tray_choose_ai(shell::App& app, const std::string& provider, const std::string& model);

}  // namespace tolvenmarch::ai
