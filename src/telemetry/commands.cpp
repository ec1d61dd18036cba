#include "telemetry/commands.h"

#include "shell/app.h"
#include "shell/command_table.h"
#include "telemetry/recorder.h"

namespace tolvenmarch::telemetry {

void install_telemetry_commands(shell::CommandTable& table) {
  // The id is answered also while the numbers are off; null when telemetry start failed.
  table.set_body("telemetry_install_id", [](shell::CommandContext& c, const shell::Args&) -> Result<shell::WireJson> {
    auto service = recorder(c.app.states());
    auto id = service ? service->install_id() : std::nullopt;
    return id ? shell::WireJson(*id) : shell::WireJson();
  });
  table.set_body("telemetry_onboarding", [](shell::CommandContext& c, const shell::Args& args) -> Result<shell::WireJson> {
    if (auto service = recorder(c.app.states())) service->onboarding(args.text(0), args.optional_text(1));
    return shell::WireJson();
  });
}

}  // namespace tolvenmarch::telemetry
