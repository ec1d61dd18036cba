// The history.db file format: the twelve upgrade steps that bring a file of any older version to the
// current schema, counted in SQLite's user_version.
#pragma once

#include "history/sqlite.h"
#include "util/result.h"

namespace tolvenmarch::history {

inline constexpr int kSchemaVersion = 12;

// Applies every step above the file's user_version, each in its own transaction, with foreign keys
// off while they run and back on afterwards. A file at version 12 or above is left untouched.
// The first failing step is rolled back and its error returned; the steps before it stay applied.
Result<void> migrate(sqlite::Database& db);

}  // namespace tolvenmarch::history
