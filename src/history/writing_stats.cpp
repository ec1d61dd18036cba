// Writing statistics over the filed reviews, and the stored writing advice of each language.
#include "history/history.h"

#include <algorithm>
#include <functional>

namespace tolvenmarch::history {

namespace {

using sqlite::first_row;
using sqlite::prepare_bound;
using sqlite::Statement;

struct LangWords {
  std::string_view lang;
  std::string_view direction;
};

constexpr std::size_t kRepeatedLimit = 10;

constexpr LangWords kLanguages[] = {{"ja", "review_ja"}, {"vi", "review_vi"}};

Result<void> count_reviews(sqlite::Database& db, const LangWords& words, std::int64_t cutoff, LangStats& out) {
  auto stmt = prepare_bound(db,
                            "SELECT COUNT(*), COALESCE(SUM(verdict = 'ok'), 0) FROM messages "
                            "WHERE direction = ?1 AND created_at >= ?2 AND verdict != ''",
                            words.direction, cutoff);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  auto reviews = stmt->integer(0);
  auto clean = stmt->integer(1);
  if (!reviews) return fail(reviews.error());
  if (!clean) return fail(clean.error());
  out.reviews = *reviews;
  out.clean = *clean;
  return {};
}

template <class T, class ReadRow>
Result<std::vector<T>> rows(sqlite::Database& db, std::string_view sql, std::string_view lang, std::int64_t cutoff,
                            ReadRow&& read_row) {
  auto stmt = prepare_bound(db, sql, lang, cutoff);
  if (!stmt) return fail(stmt.error());
  return sqlite::collect<T>(*stmt, std::forward<ReadRow>(read_row));
}

// Reads the text columns first..first+count-1 into `fields`, or the first conversion error.
template <std::size_t N>
Result<void> texts(const Statement& row, int first, std::string* const (&fields)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    auto value = row.text(first + static_cast<int>(i));
    if (!value) return fail(value.error());
    *fields[i] = std::move(*value);
  }
  return {};
}

Result<IssueCount> read_issue_count(const Statement& row) {
  IssueCount count;
  if (auto read = texts(row, 0, {&count.kind}); !read) return fail(read.error());
  auto n = row.integer(1);
  if (!n) return fail(n.error());
  count.count = *n;
  return count;
}

Result<RecentIssue> read_recent(const Statement& row) {
  RecentIssue issue;
  if (auto read = texts(row, 0, {&issue.kind, &issue.wrong, &issue.fix, &issue.explanation}); !read)
    return fail(read.error());
  auto at = row.integer(4);
  if (!at) return fail(at.error());
  issue.created_at = *at;
  return issue;
}

// A group of issues whose `wrong` texts are equal once ASCII letters are folded: one of its texts
// and its size.
struct WrongGroup {
  std::string sample;
  std::int64_t size = 0;
};

Result<WrongGroup> read_group(const Statement& row) {
  WrongGroup group;
  if (auto read = texts(row, 0, {&group.sample}); !read) return fail(read.error());
  auto n = row.integer(1);
  if (!n) return fail(n.error());
  group.size = *n;
  return group;
}

// The size a group needs to make the top ten: that of the tenth largest group.
std::int64_t top_ten_size(const std::vector<WrongGroup>& groups) {
  if (groups.size() <= kRepeatedLimit) return 0;
  std::vector<std::int64_t> sizes;
  sizes.reserve(groups.size());
  for (const auto& group : groups) sizes.push_back(group.size);
  std::nth_element(sizes.begin(), sizes.begin() + (kRepeatedLimit - 1), sizes.end(), std::greater<>());
  return sizes[kRepeatedLimit - 1];
}

// The period's issues with a non-empty `wrong`, grouped by `wrong` with ASCII letters folded (as
// SQLite's lower() folds them); each group of two or more reported with its newest issue (latest
// time, then highest id), largest first, ties by the reported `wrong` in byte order, at most ten.
// The groups are counted on an index in folded order, and only those that can make the top ten
// look up their newest issue.
Result<std::vector<RepeatedIssue>> repeated_issues(sqlite::Database& db, std::string_view lang, std::int64_t cutoff) {
  auto groups = rows<WrongGroup>(db,
                                 "SELECT wrong, COUNT(*) AS n FROM review_issues "
                                 "WHERE lang = ?1 AND created_at >= ?2 AND wrong != '' "
                                 "GROUP BY wrong COLLATE NOCASE HAVING n > 1",
                                 lang, cutoff, read_group);
  if (!groups) return fail(groups.error());
  const std::int64_t needed = top_ten_size(*groups);
  auto newest = db.prepare("SELECT kind, wrong, fix FROM review_issues "
                           "WHERE lang = ?1 AND created_at >= ?2 AND wrong = ?3 COLLATE NOCASE "
                           "ORDER BY created_at DESC, id DESC LIMIT 1");
  if (!newest) return fail(newest.error());
  std::vector<RepeatedIssue> issues;
  for (const auto& group : *groups) {
    if (group.size < needed) continue;
    newest->reset();
    newest->bind(1, lang).bind(2, cutoff).bind(3, group.sample);
    auto issue = first_row<RepeatedIssue>(*newest, [&](const Statement& row) -> Result<RepeatedIssue> {
      RepeatedIssue read{{}, {}, {}, group.size};
      if (auto done = texts(row, 0, {&read.kind, &read.wrong, &read.fix}); !done) return fail(done.error());
      return read;
    });
    if (!issue) return fail(issue.error());
    if (*issue) issues.push_back(std::move(**issue));
  }
  std::sort(issues.begin(), issues.end(), [](const RepeatedIssue& a, const RepeatedIssue& b) {
    return a.count != b.count ? a.count > b.count : a.wrong < b.wrong;
  });
  if (issues.size() > kRepeatedLimit) issues.resize(kRepeatedLimit);
  return issues;
}

Result<LangStats> lang_stats(sqlite::Database& db, const LangWords& words, std::int64_t cutoff) {
  LangStats stats;
  stats.lang = std::string(words.lang);
  if (auto counted = count_reviews(db, words, cutoff, stats); !counted) return fail(counted.error());
  auto kinds = rows<IssueCount>(db,
                                "SELECT kind, COUNT(*) AS n FROM review_issues WHERE lang = ?1 AND created_at >= ?2 "
                                "GROUP BY kind ORDER BY n DESC, kind",
                                words.lang, cutoff, read_issue_count);
  if (!kinds) return fail(kinds.error());
  stats.kinds = std::move(*kinds);
  auto repeated = repeated_issues(db, words.lang, cutoff);
  if (!repeated) return fail(repeated.error());
  stats.repeated = std::move(*repeated);
  auto recent = rows<RecentIssue>(db,
                                  "SELECT kind, wrong, fix, explanation, created_at FROM review_issues "
                                  "WHERE lang = ?1 AND created_at >= ?2 ORDER BY created_at DESC, id DESC LIMIT 20",
                                  words.lang, cutoff, read_recent);
  if (!recent) return fail(recent.error());
  stats.recent = std::move(*recent);
  return stats;
}

}  // namespace

Result<WritingStats> History::writing_stats(std::int64_t cutoff_ms) {
  std::lock_guard lock(mutex_);
  WritingStats stats;
  for (const auto& words : kLanguages) {
    auto one = lang_stats(db_, words, cutoff_ms);
    if (!one) return fail(one.error());
    stats.languages.push_back(std::move(*one));
  }
  return stats;
}

Result<records::WritingAdvice> History::set_writing_advice(std::string_view lang,
                                                           const std::vector<records::AdviceItem>& items) {
  std::lock_guard lock(mutex_);
  std::int64_t at = now();
  auto saved = sqlite::execute(db_,
                               "INSERT INTO writing_advice (lang, items, created_at) VALUES (?1, ?2, ?3) "
                               "ON CONFLICT (lang) DO UPDATE SET items = excluded.items, created_at = excluded.created_at",
                               lang, records::items_text(items), at);
  if (!saved) return fail(saved.error());
  return records::WritingAdvice{items, at, false};
}

Result<std::optional<records::WritingAdvice>> History::writing_advice(std::string_view lang) {
  std::lock_guard lock(mutex_);
  auto stmt = prepare_bound(db_,
                            "SELECT items, created_at, "
                            "EXISTS (SELECT 1 FROM review_issues i WHERE i.lang = a.lang AND i.created_at > a.created_at) "
                            "FROM writing_advice a WHERE lang = ?1",
                            lang);
  if (!stmt) return fail(stmt.error());
  return sqlite::first_row<records::WritingAdvice>(*stmt, [](const Statement& row) -> Result<records::WritingAdvice> {
    auto items = row.text(0);
    auto created_at = row.integer(1);
    auto stale = row.integer(2);
    if (!items) return fail(items.error());
    if (!created_at) return fail(created_at.error());
    if (!stale) return fail(stale.error());
    auto parsed = records::read_items(*items);
    return records::WritingAdvice{parsed ? std::move(*parsed) : std::vector<records::AdviceItem>{}, *created_at,
                                  *stale != 0};
  });
}

Result<std::vector<prompt::ReviewIssue>> History::recent_issues(std::string_view lang, std::int64_t n) {
  std::lock_guard lock(mutex_);
  auto stmt = prepare_bound(db_,
                            "SELECT kind, wrong, fix, explanation FROM review_issues WHERE lang = ?1 "
                            "ORDER BY created_at DESC, id DESC LIMIT ?2",
                            lang, n);
  if (!stmt) return fail(stmt.error());
  return sqlite::collect<prompt::ReviewIssue>(*stmt, [](const Statement& row) -> Result<prompt::ReviewIssue> {
    prompt::ReviewIssue issue;
    if (auto read = texts(row, 0, {&issue.kind, &issue.wrong, &issue.fix, &issue.explanation}); !read)
      return fail(read.error());
    return issue;
  });
}

void write_json(json::Writer& w, const IssueCount& count) {
  w.begin_object();
  w.field("kind", count.kind);
  w.field("count", count.count);
  w.end_object();
}

void write_json(json::Writer& w, const RepeatedIssue& issue) {
  w.begin_object();
  w.field("kind", issue.kind);
  w.field("wrong", issue.wrong);
  w.field("fix", issue.fix);
  w.field("count", issue.count);
  w.end_object();
}

void write_json(json::Writer& w, const RecentIssue& issue) {
  w.begin_object();
  w.field("kind", issue.kind);
  w.field("wrong", issue.wrong);
  w.field("fix", issue.fix);
  w.field("explanation", issue.explanation);
  w.field("createdAt", issue.created_at);
  w.end_object();
}

void write_json(json::Writer& w, const LangStats& stats) {
  w.begin_object();
  w.field("lang", stats.lang);
  w.field("reviews", stats.reviews);
  w.field("clean", stats.clean);
  w.field("kinds", stats.kinds);
  w.field("repeated", stats.repeated);
  w.field("recent", stats.recent);
  w.end_object();
}

void write_json(json::Writer& w, const WritingStats& stats) {
  w.begin_object();
  w.field("languages", stats.languages);
  w.end_object();
}

}  // namespace tolvenmarch::history
