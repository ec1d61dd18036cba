// Puts the AI command bodies on the command table (translate, cancel_translation, ai_choices,
// ai_key_set, ai_keys_status, ai_models, ai_test) and registers the AI warm-up service. They reach
// the router, the settings store, the history and the secret store through managed states.
#pragma once

#include <memory>

namespace tolvenmarch::shell {
class CommandTable;
class ManagedStates;
}  // namespace tolvenmarch::shell
namespace tolvenmarch::platform {
class Secrets;
}

namespace tolvenmarch::ai {

void install_ai_commands(shell::CommandTable& table, std::shared_ptr<platform::Secrets> secrets);

// The warm-up the popup's triggers call; registered before the stand-ins are.
void manage_ai_warmup(shell::ManagedStates& states, std::shared_ptr<platform::Secrets> secrets);

}  // namespace tolvenmarch::ai
