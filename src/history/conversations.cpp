// Conversations (chat places) and their threads.
#include <fmt/format.h>

#include "history/history.h"
#include "history/row_writes.h"

namespace tolvenmarch::history {

namespace {

using sqlite::Database;

using sqlite::execute;
using sqlite::prepare_bound;
using sqlite::query_optional_integer;

// Tries three steps in order: the exact row, a legacy Teams row to take over, then a new row. It
// reads and then writes, so it has to run inside a transaction with the history's mutex held, as
// conversation_for does.
Result<std::int64_t> find_or_create_conversation(Database& db, std::string_view app, std::string_view org,
                                                 std::string_view workspace, std::string_view name,
                                                 std::int64_t now) {
  auto exact = query_optional_integer(
      db, "SELECT id FROM conversations WHERE app = ?1 AND org = ?2 AND workspace = ?3 AND name = ?4", app, org,
      workspace, name);
  if (!exact) return fail(exact.error());
  if (*exact) {
    // Clearing legacy on an exact match also settles the row under its present name, so a later
    // channel can't take it over.
    auto touched = execute(db, "UPDATE conversations SET last_active = ?2, legacy = 0 WHERE id = ?1", **exact, now);
    if (!touched) return fail(touched.error());
    return **exact;
  }
  // A Teams row from before the org column was named after its team; the team's first channel
  // takes it over.
  if (app == "teams" && !workspace.empty()) {
    // For team "Sales" and channel "General", this finds the legacy row with workspace '' and name
    // 'Sales' and turns it into workspace 'Sales', name 'General'. Its id stays, so threads that
    // refer to it remain attached. The next channel of that team finds legacy = 0 and gets a row
    // of its own.
    auto legacy = query_optional_integer(db,
                                         "SELECT id FROM conversations WHERE app = 'teams' AND org = ?1 "
                                         "AND workspace = '' AND name = ?2 AND legacy = 1",
                                         org, workspace);
    if (!legacy) return fail(legacy.error());
    if (*legacy) {
      auto taken = execute(db,
                           "UPDATE conversations SET workspace = ?2, name = ?3, last_active = ?4, legacy = 0 "
                           "WHERE id = ?1",
                           **legacy, workspace, name, now);
      if (!taken) return fail(taken.error());
      return **legacy;
    }
  }
  auto inserted = execute(
      db, "INSERT INTO conversations (app, org, workspace, name, last_active) VALUES (?1, ?2, ?3, ?4, ?5)", app, org,
      workspace, name, now);
  if (!inserted) return fail(inserted.error());
  // SQLite keeps this value per connection, so it must be read before another insert runs on db.
  return db.last_insert_rowid();
}

// Columns are read by position: the SELECT must list name, keigo, targets in this order. The keigo
// word is converted without failing the row if it isn't recognised.
Result<ConversationPrefs> read_conversation_row(const sqlite::Statement& stmt) {
  auto name = stmt.text(0);
  auto keigo = stmt.text(1);
  auto targets = stmt.text(2);
  if (!name) return fail(name.error());
  if (!keigo) return fail(keigo.error());
  if (!targets) return fail(targets.error());
  return ConversationPrefs{std::move(*name), records::from_word<Keigo>(*keigo), parse_targets(*targets)};
}

// Expects id, title, last_active in that order, which both thread queries below keep to.
Result<ThreadRow> read_thread_row(const sqlite::Statement& stmt) {
  auto id = stmt.integer(0);
  auto title = stmt.text(1);
  auto last_active = stmt.integer(2);
  if (!id) return fail(id.error());
  if (!title) return fail(title.error());
  if (!last_active) return fail(last_active.error());
  return ThreadRow{*id, *title, *last_active};
}

}  // namespace

// Takes no lock of its own; add_thread calls it with mutex_ held. A new thread starts with
// created_at and last_active equal, as ?3 fills both.
Result<std::int64_t> detail::insert_thread(Database& db, std::int64_t conversation_id, std::string_view title,
                                           std::int64_t now) {
  auto inserted = execute(db, "INSERT INTO threads (conversation_id, title, created_at, last_active) VALUES (?1, ?2, ?3, ?3)",
                          conversation_id, title, now);
  if (!inserted) return fail(inserted.error());
  return db.last_insert_rowid();
}

Result<std::int64_t> History::conversation_for(std::string_view app, std::string_view org, std::string_view workspace,
                                               std::string_view name) {
  std::lock_guard lock(mutex_);
  // The time is taken once, after the lock is won, so waiting for the mutex doesn't make
  // last_active stale.
  std::int64_t at = now();
  return sqlite::transaction(db_, [&] { return find_or_create_conversation(db_, app, org, workspace, name, at); });
}

// An unknown id is not an error: it gives a successful result with an empty optional.
Result<std::optional<ConversationPrefs>> History::conversation(std::int64_t conversation_id) {
  std::lock_guard lock(mutex_);
  auto stmt = prepare_bound(db_, "SELECT name, keigo, targets FROM conversations WHERE id = ?1", conversation_id);
  if (!stmt) return fail(stmt.error());
  return sqlite::first_row<ConversationPrefs>(*stmt, read_conversation_row);
}

Result<void> History::set_keigo(std::int64_t conversation_id, Keigo keigo) {
  std::lock_guard lock(mutex_);
  // An id that matches no row updates nothing and still succeeds, so success doesn't prove that
  // the conversation exists.
  return execute(db_, "UPDATE conversations SET keigo = ?2 WHERE id = ?1", conversation_id, records::word(keigo));
}

// All targets of a conversation share one text column, so changing one means reading, parsing and
// rewriting the whole map. Holding the mutex from the read to the write keeps two calls on this
// History from losing each other's change.
Result<void> History::set_target(std::int64_t conversation_id, TextLang source, TextLang target) {
  std::lock_guard lock(mutex_);
  auto stmt = prepare_bound(db_, "SELECT targets FROM conversations WHERE id = ?1", conversation_id);
  if (!stmt) return fail(stmt.error());
  auto stored = sqlite::first_row<std::string>(*stmt, [](const sqlite::Statement& row) { return row.text(0); });
  if (!stored) return fail(stored.error());
  // With no such conversation this starts from empty text, and the UPDATE below then matches no
  // row.
  TargetMap targets = parse_targets(stored->value_or(""));
  // Replaces the target for this source language only; the other pairs are written back as parsed.
  targets[source] = target;
  return execute(db_, "UPDATE conversations SET targets = ?2 WHERE id = ?1", conversation_id, format_targets(targets));
}

// The cutoff is inclusive, and threads come most recently active first. SQLite treats a negative
// limit as no limit at all.
Result<std::vector<ThreadRow>> History::recent_threads(std::int64_t conversation_id, std::int64_t cutoff_ms,
                                                       std::int64_t limit) {
  std::lock_guard lock(mutex_);
  auto stmt = prepare_bound(
      db_,
      "SELECT id, title, last_active FROM threads WHERE conversation_id = ?1 AND last_active >= ?2 AND archived = 0 "
      "ORDER BY last_active DESC LIMIT ?3",
      conversation_id, cutoff_ms, limit);
  if (!stmt) return fail(stmt.error());
  return sqlite::collect<ThreadRow>(*stmt, read_thread_row);
}

Result<std::int64_t> History::add_thread(std::int64_t conversation_id, std::string_view title) {
  std::lock_guard lock(mutex_);
  return detail::insert_thread(db_, conversation_id, title, now());
}

// Unlike recent_threads, this doesn't filter on archived, so an archived thread can still be
// fetched by its id.
Result<std::optional<ThreadRow>> History::thread(std::int64_t thread_id) {
  std::lock_guard lock(mutex_);
  auto stmt = prepare_bound(db_, "SELECT id, title, last_active FROM threads WHERE id = ?1", thread_id);
  if (!stmt) return fail(stmt.error());
  return sqlite::first_row<ThreadRow>(*stmt, read_thread_row);
}

Result<std::vector<ContextMessage>> History::thread_context(std::int64_t thread_id, std::int64_t n) {
  std::lock_guard lock(mutex_);
  // The inner query picks the newest n messages and the outer one puts them back in reading order.
  // With times 10, 20, 20 for ids 1, 2, 3 and n = 2, the inner query picks 3, 2 and the outer
  // returns 2, 3. The id breaks ties in both, so messages of the same millisecond keep a fixed
  // order.
  auto stmt = prepare_bound(db_,
                            "SELECT direction, source, result, mine FROM ("
                            "  SELECT id, created_at, direction, source, result, mine FROM messages WHERE thread_id = ?1"
                            "  ORDER BY created_at DESC, id DESC LIMIT ?2"
                            ") ORDER BY created_at, id",
                            thread_id, n);
  if (!stmt) return fail(stmt.error());
  return sqlite::collect<ContextMessage>(*stmt, [](const sqlite::Statement& row) -> Result<ContextMessage> {
    auto direction = row.text(0);
    auto source = row.text(1);
    auto result = row.text(2);
    auto mine = row.integer(3);
    if (!direction) return fail(direction.error());
    if (!source) return fail(source.error());
    if (!result) return fail(result.error());
    if (!mine) return fail(mine.error());
    return ContextMessage{std::move(*direction), std::move(*source), std::move(*result), *mine != 0};
  });
}

}  // namespace tolvenmarch::history
