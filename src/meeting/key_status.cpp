/*
 * Registers a command that answers true or false for a stored, non-empty key, and never passes on
 * the key itself.
 */
#include "meeting/key_status.h"

#include "shell/app.h"
#include "shell/command_table.h"
#include "services/services.h"

namespace tolvenmarch::meeting {

void install_key_status_command(shell::CommandTable& table) {
  table.set_deferred_body("meeting_key_status", [](shell::CommandContext& context, const shell::Args&,
                                                   shell::Deferred reply) {
    auto core = context.app.states().get<services::CoreServices>();
    if (!core || !core->read_secret) {
      reply.reject("meeting_key_status has no secret store");
      return;
    }
    // The task holds its own copy of `reply`, because the answer is given only after this handler
    // has returned.
    context.app.spawn_blocking([core, reply] {
      auto key = core->read_secret("soniox-api-key");
      reply.resolve(key.has_value() && !key->empty());
    });
  });
}

}  // namespace tolvenmarch::meeting
