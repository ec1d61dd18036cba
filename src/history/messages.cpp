// Filed translations and reviews.
#include "history/history.h"
#include "history/row_writes.h"
#include "history/writing_tallies.h"

namespace tolvenmarch::history {

using sqlite::execute;

// Runs two statements without opening a transaction of its own, so both callers below wrap it in
// one: if moving the thread's last_active fails, the message row goes too.
Result<std::int64_t> detail::insert_message(sqlite::Database& db, std::int64_t thread_id, const NewMessage& message,
                                            std::int64_t now) {
  auto inserted = execute(db,
                          "INSERT INTO messages (thread_id, direction, source, result, back, model, prompt_version, "
                          "first_token_ms, total_ms, created_at, mine, input_tokens, cached_tokens, output_tokens) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                          thread_id, message.direction, message.source, message.result, message.back, message.model,
                          static_cast<std::int64_t>(message.prompt_version), message.first_token_ms, message.total_ms,
                          now, message.mine, message.input_tokens, message.cached_tokens, message.output_tokens);
  if (!inserted) return fail(inserted.error());
  // This is the connection's latest insert, so it names this message only while the caller's lock
  // keeps other History inserts out.
  std::int64_t id = db.last_insert_rowid();
  // Uses the same `now` as the row's created_at, so the thread's last activity equals the time of
  // its newest filed message.
  auto touched = execute(db, "UPDATE threads SET last_active = ?2 WHERE id = ?1", thread_id, now);
  if (!touched) return fail(touched.error());
  return id;
}

Result<std::int64_t> History::add_message(std::int64_t thread_id, const NewMessage& message) {
  std::lock_guard lock(mutex_);
  std::int64_t at = now();
  return sqlite::transaction(db_, [&] { return detail::insert_message(db_, thread_id, message, at); });
}

// Files both rows or neither: a message that cannot be inserted takes its new thread back with it,
// leaving no empty thread behind.
Result<ThreadAndMessage, NewThreadError> History::add_thread_with_message(std::int64_t conversation_id,
                                                                          std::string_view title,
                                                                          const NewMessage& message) {
  std::lock_guard lock(mutex_);
  std::int64_t at = now();
  // Tells the caller which half failed. It stays true until the thread row is in, so an
  // insert_thread error reports true and an insert_message error reports false.
  bool creating_thread = true;
  auto filed = sqlite::transaction(db_, [&]() -> Result<ThreadAndMessage> {
    auto thread_id = detail::insert_thread(db_, conversation_id, title, at);
    if (!thread_id) return fail(thread_id.error());
    creating_thread = false;
    auto message_id = detail::insert_message(db_, *thread_id, message, at);
    if (!message_id) return fail(message_id.error());
    return ThreadAndMessage{*thread_id, *message_id};
  });
  if (!filed) return tl::unexpected(NewThreadError{creating_thread, filed.error()});
  return *filed;
}

Result<void> History::save_review(std::int64_t message_id, std::string_view lang, std::string_view verdict,
                                  const std::vector<prompt::ReviewIssue>& issues) {
  std::lock_guard lock(mutex_);
  return sqlite::transaction(db_, [&]() -> Result<void> {
    // The message is counted under its new verdict instead of any earlier one.
    if (auto was = tallies::count_message(db_, message_id, tallies::Change::remove); !was) return was;
    // Has to sit between the two tally calls: they receive only the message id, so the verdict
    // they count is the one stored in the row at that moment.
    if (auto set = execute(db_, "UPDATE messages SET verdict = ?2 WHERE id = ?1", message_id, verdict); !set) return set;
    if (auto is = tallies::count_message(db_, message_id, tallies::Change::add); !is) return is;
    std::int64_t at = now();
    // An empty list is fine: the verdict and its tally are still saved, with no issue rows.
    for (const auto& issue : issues) {
      auto inserted = execute(db_,
                              "INSERT INTO review_issues (message_id, lang, kind, wrong, fix, explanation, created_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                              message_id, lang, issue.kind, issue.wrong, issue.fix, issue.explanation, at);
      if (!inserted) return inserted;
      // Counted in the same transaction as its row, so a failure here also undoes the verdict and
      // the issues already inserted.
      if (auto counted = tallies::count_issue(db_, db_.last_insert_rowid()); !counted) return counted;
    }
    return {};
  });
}

Result<UsageSpan> History::usage_span() {
  std::lock_guard lock(mutex_);
  auto stmt = db_.prepare("SELECT MIN(created_at), COUNT(*) FROM messages");
  if (!stmt) return fail(stmt.error());
  // An aggregate without GROUP BY yields exactly one row even from an empty table, so only the
  // error is checked, not whether a row came. With no messages MIN is NULL and COUNT is 0, giving
  // a span with no oldest time and a count of 0.
  auto row = stmt->step();
  if (!row) return fail(row.error());
  auto oldest = stmt->optional_integer(0);
  auto count = stmt->integer(1);
  if (!oldest) return fail(oldest.error());
  if (!count) return fail(count.error());
  return UsageSpan{*oldest, *count};
}

}  // namespace tolvenmarch::history
