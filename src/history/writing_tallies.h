// Running counts behind the writing statistics, so that a large history is not counted again on
// every call. They are kept in the same transaction as the rows they count:
// - review_tallies: reviews with a verdict (and of those the "ok" ones) per direction and time bucket;
// - issue_kind_tallies: review issues per language, time bucket and kind;
// - wrong_groups: review issues with a non-empty wrong text per language and wrong text folded by
//   SQLite's lower(), over all time.
// A time bucket is the time in milliseconds shifted right by kBucketShift (floor division, so
// times before 1970 have buckets too). The statistics of a period read the buckets after the one
// holding its cutoff from the tallies, and the rows of the cutoff's own bucket from the tables.
// The caller holds the History mutex, inside a transaction when it changes anything.
#pragma once

#include <cstdint>

#include "history/sqlite.h"
#include "util/result.h"

namespace tolvenmarch::history::tallies {

// A bucket spans 2^26 ms, about 18.6 hours.
inline constexpr int kBucketShift = 26;

constexpr std::int64_t bucket_of(std::int64_t ms) { return ms >> kBucketShift; }
// The last millisecond of the bucket that holds `ms`.
constexpr std::int64_t bucket_end(std::int64_t ms) { return ms | ((std::int64_t{1} << kBucketShift) - 1); }

enum class Change { add, remove };

// The message's review, when it has a verdict.
Result<void> count_message(sqlite::Database& db, std::int64_t message_id, Change change);
// Adds the review issue.
Result<void> count_issue(sqlite::Database& db, std::int64_t issue_id);
// Takes out the reviews of the messages created before the cutoff and the issues filed on them,
// before those messages are deleted, and drops the tallies that come to zero.
Result<void> uncount_messages_before(sqlite::Database& db, std::int64_t cutoff);
Result<void> clear(sqlite::Database& db);
// Counts everything again from the rows.
Result<void> rebuild(sqlite::Database& db);

}  // namespace tolvenmarch::history::tallies
