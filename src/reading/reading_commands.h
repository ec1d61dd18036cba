// Puts `japanese_reading` on the command table: the readings of a Japanese text, each call counted
// in the usage numbers ("readings").
#pragma once

#include <functional>
#include <string_view>

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::reading {

// Adds one to a usage counter; without one, the call is counted in the usage numbers' service.
using CountAction = std::function<void(std::string_view counter)>;

void install_reading_commands(shell::CommandTable& table, CountAction count_action = {});

}  // namespace tolvenmarch::reading
