/*
 * Binds the `japanese_reading` command to a handler that counts the call, then reads its first
 * argument with the process-wide dictionary.
 */
#include "reading/reading_commands.h"

#include "reading/japanese_reading.h"
#include "services/services.h"
#include "shell/app.h"
#include "shell/command_table.h"

namespace tolvenmarch::reading {

using shell::Args;
using shell::CommandContext;
using shell::WireJson;

void install_reading_commands(shell::CommandTable& table, CountAction count_action) {
  table.set_body("japanese_reading", [count_action](CommandContext& context, const Args& args) -> Result<WireJson> {
    // Counting comes first, so a text that ends up without readings is counted too.
    if (count_action) {
      count_action("readings");
    } else {
      services::telemetry(context.app.states()).count_action(services::Counter::readings);
    }
    return WireJson(japanese_reading(args.text(0)));
  });
}

}  // namespace tolvenmarch::reading
