// Row writers shared by the History operations; the caller holds the mutex (and any transaction).
#pragma once

#include <cstdint>
#include <string_view>

#include "history/history.h"

namespace tolvenmarch::history::detail {

Result<std::int64_t> insert_thread(sqlite::Database& db, std::int64_t conversation_id, std::string_view title,
                                   std::int64_t now);

// Inserts the message and moves the thread's last_active to `now`.
Result<std::int64_t> insert_message(sqlite::Database& db, std::int64_t thread_id, const NewMessage& message,
                                    std::int64_t now);

}  // namespace tolvenmarch::history::detail
