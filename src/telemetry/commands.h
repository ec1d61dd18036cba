// The usage numbers' page commands: `telemetry_install_id` and `telemetry_onboarding`.
#pragma once

namespace tolvenmarch::shell {
class CommandTable;
}

namespace tolvenmarch::telemetry {

void install_telemetry_commands(shell::CommandTable& table);

}  // namespace tolvenmarch::telemetry
