// The popup's commands that remember a conversation's keigo level and its target language per
// source language. The rejection is the database error's text.
#pragma once

#include <cstdint>

#include "history/history.h"
#include "util/result.h"

namespace tolvenmarch::history {

Result<void> conversation_keigo_set(history::History& history, std::int64_t conversation_id, records::Keigo keigo);
Result<void> conversation_target_set(history::History& history, std::int64_t conversation_id,
                                     records::TextLang source, records::TextLang target);

}  // namespace tolvenmarch::history
