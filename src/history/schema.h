// The history.db file format: the fourteen upgrade steps that bring a file of any older version to the
// current schema, counted in SQLite's user_version.
#pragma once

#include <string>
#include <vector>

#include "history/sqlite.h"
#include "util/result.h"

namespace tolvenmarch::history {

inline constexpr int kSchemaVersion = 14;

// Applies every step above the file's user_version, each in its own write transaction that reads
// the version again once it holds the lock (so two connections upgrading one file at once take
// turns and never run a step twice), with foreign keys off while they run and back on afterwards.
// A file at version 14 or above is left untouched. The first failing step is rolled back and its
// error returned; the steps before it stay applied.
Result<void> migrate(sqlite::Database& db);

// Sets every meeting's sentence_count to the number of its sentences.
Result<void> count_meeting_sentences(sqlite::Database& db);

// The file's structure as SQLite reports it, one line per object (tables, indexes, triggers,
// views), column, foreign key and index key, in a fixed order. Two files of the same schema give
// the same lines whatever SQL text made them; SQLite's own objects are left out.
Result<std::vector<std::string>> schema_shape(sqlite::Database& db);

// The names of the tables a file of this program holds at `version` (1 to the current one): those of a
// new, empty file brought up to that version.
Result<std::vector<std::string>> tables_of_version(int version);

// The shape of a new, empty file brought up to the current version.
Result<std::vector<std::string>> current_schema_shape();

}  // namespace tolvenmarch::history
