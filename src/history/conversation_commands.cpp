/*
 * Thin forwarders to History, which does the locking and the SQL; its result, error included, goes
 * back to the caller unchanged.
 */
#include "history/conversation_commands.h"

namespace tolvenmarch::history {

Result<void> conversation_keigo_set(history::History& history, std::int64_t conversation_id, records::Keigo keigo) {
  return history.set_keigo(conversation_id, keigo);
}

Result<void> conversation_target_set(history::History& history, std::int64_t conversation_id,
                                     records::TextLang source, records::TextLang target) {
  return history.set_target(conversation_id, source, target);
}

}  // namespace tolvenmarch::history
