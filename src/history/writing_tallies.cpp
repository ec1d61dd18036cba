/*
 * Keeps the three tally tables in step with the messages and review issues by signed upserts. A
 * change selects the affected rows, groups them by the tally's key, multiplies the counts by +1 or
 * -1 and adds the result to what is stored. Since the amounts come from the rows as they stand, a
 * removal has to run while those rows still exist with the values they were counted with. Removals
 * can leave rows at zero, which are then deleted; a rebuild clears first, because adding to old
 * counts would double them.
 */
#include "history/writing_tallies.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tolvenmarch::history::tallies {

namespace {

using sqlite::Database;

int sign(Change change) { return change == Change::add ? 1 : -1; }

// Adds (or takes out) the reviews with a verdict among the messages that `where` picks. `where` is
// a fixed SQL condition of this file; its values are bound parameters.
template <class... Params>
Result<void> count_reviews_where(Database& db, Change change, std::string_view where, const Params&... params) {
  // Taking out two "ok" reviews and one with another verdict from the same bucket yields a row of
  // -3 and -2, which the conflict clause adds to the stored pair. With no matching message the
  // GROUP BY gives no row and nothing is written. The parentheses around {2} keep an OR in the
  // condition from bypassing the verdict test.
  return sqlite::execute(db,
                         fmt::format("INSERT INTO review_tallies (direction, bucket, reviews, clean) "
                                     "SELECT direction, created_at >> {0}, {1} * COUNT(*), {1} * SUM(verdict = 'ok') "
                                     "FROM messages WHERE verdict != '' AND ({2}) GROUP BY 1, 2 "
                                     "ON CONFLICT (direction, bucket) DO UPDATE SET "
                                     "reviews = reviews + excluded.reviews, clean = clean + excluded.clean",
                                     kBucketShift, sign(change), where),
                         params...);
}

// Adds (or takes out) the review issues that `where` picks, by kind and by folded wrong text.
template <class... Params>
Result<void> count_issues_where(Database& db, Change change, std::string_view where, const Params&... params) {
  auto kinds = sqlite::execute(db,
                               fmt::format("INSERT INTO issue_kind_tallies (lang, bucket, kind, n) "
                                           "SELECT lang, created_at >> {0}, kind, {1} * COUNT(*) "
                                           "FROM review_issues WHERE {2} GROUP BY 1, 2, 3 "
                                           "ON CONFLICT (lang, bucket, kind) DO UPDATE SET n = n + excluded.n",
                                           kBucketShift, sign(change), where),
                               params...);
  if (!kinds) return kinds;
  // If this second statement fails, the kinds above have already changed, so the two agree again
  // only when the caller's transaction rolls back.
  return sqlite::execute(db,
                         fmt::format("INSERT INTO wrong_groups (lang, folded, n) "
                                     "SELECT lang, lower(wrong), {0} * COUNT(*) "
                                     "FROM review_issues WHERE wrong != '' AND ({1}) GROUP BY 1, 2 "
                                     "ON CONFLICT (lang, folded) DO UPDATE SET n = n + excluded.n",
                                     sign(change), where),
                         params...);
}

Result<void> drop_empty(Database& db) {
  return db.exec("DELETE FROM review_tallies WHERE reviews = 0 AND clean = 0;"
                 "DELETE FROM issue_kind_tallies WHERE n = 0;"
                 "DELETE FROM wrong_groups WHERE n = 0;");
}

}  // namespace

Result<void> count_message(Database& db, std::int64_t message_id, Change change) {
  if (auto counted = count_reviews_where(db, change, "id = ?1", message_id); !counted) return counted;
  // Adding a review cannot bring a count down to zero, so the sweep runs for removals alone.
  if (change == Change::remove)
    return sqlite::execute(db, "DELETE FROM review_tallies WHERE reviews = 0 AND clean = 0");
  return {};
}

Result<void> count_issue(Database& db, std::int64_t issue_id) {
  return count_issues_where(db, Change::add, "id = ?1", issue_id);
}

Result<void> uncount_messages_before(Database& db, std::int64_t cutoff) {
  auto any = sqlite::query_integer(db, "SELECT EXISTS (SELECT 1 FROM messages WHERE created_at < ?1)", cutoff);
  if (!any) return fail(any.error());
  if (*any == 0) return {};
  if (auto reviews = count_reviews_where(db, Change::remove, "created_at < ?1", cutoff); !reviews) return reviews;
  // Issues are picked by the age of their message, but each leaves the bucket of its own
  // created_at, the one it was added to.
  auto issues = count_issues_where(db, Change::remove,
                                   "message_id IN (SELECT id FROM messages WHERE created_at < ?1)", cutoff);
  if (!issues) return issues;
  return drop_empty(db);
}

Result<void> clear(Database& db) {
  return db.exec("DELETE FROM review_tallies; DELETE FROM issue_kind_tallies; DELETE FROM wrong_groups;");
}

Result<void> rebuild(Database& db) {
  if (auto cleared = clear(db); !cleared) return cleared;
  // The condition "1" is true for every row, so the same statements serve for a full count.
  if (auto reviews = count_reviews_where(db, Change::add, "1"); !reviews) return reviews;
  return count_issues_where(db, Change::add, "1");
}

}  // namespace tolvenmarch::history::tallies
