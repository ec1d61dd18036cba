// Puts the AI command bodies on the command table (translate, cancel_translation, ai_choices,
// ai_key_set, ai_keys_status, ai_models, ai_test) and registers the AI warm-up service. They reach
// the router, the settings store, the history and the secret store through managed states.
#pragma once

#include <functional>
#include <memory>

namespace tolvenmarch::shell {
class CommandTable;
class ManagedStates;
}  // namespace tolvenmarch::shell
namespace tolvenmarch::platform {
class Secrets;
}

namespace tolvenmarch::ai {

// `codex_found` says whether the Codex program can be found now (ai::codex_finder). The commands
// that read the secret store (ai_key_set, ai_keys_status, ai_choices) run on the blocking pool: a
// keyring that asks to be unlocked holds no window.
void install_ai_commands(shell::CommandTable& table, std::shared_ptr<platform::Secrets> secrets,
                         std::function<bool()> codex_found);

// The warm-up the popup's triggers call; registered before the stand-ins are.
void manage_ai_warmup(shell::ManagedStates& states, std::shared_ptr<platform::Secrets> secrets,
                      std::function<bool()> codex_found);

}  // namespace tolvenmarch::ai
