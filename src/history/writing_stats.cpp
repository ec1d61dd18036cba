// Writing statistics over the filed reviews, and the stored writing advice of each language.
#include "history/history.h"

#include <algorithm>
#include <functional>
#include <map>
#include <queue>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "history/writing_tallies.h"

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

// The period of the statistics, from the cutoff on. Its first, partial, time bucket (from the cutoff
// to `edge_end`) is counted from the rows themselves; the buckets after `bucket` from the tallies.
struct Period {
  explicit Period(std::int64_t cutoff_ms)
      : cutoff(cutoff_ms), bucket(tallies::bucket_of(cutoff_ms)), edge_end(tallies::bucket_end(cutoff_ms)) {}
  std::int64_t cutoff;
  std::int64_t bucket;
  std::int64_t edge_end;
};

// The two integers of a one-row query.
template <class... Params>
Result<std::pair<std::int64_t, std::int64_t>> two_integers(sqlite::Database& db, std::string_view sql,
                                                            const Params&... params) {
  auto stmt = prepare_bound(db, sql, params...);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  auto first = stmt->integer(0);
  auto second = stmt->integer(1);
  if (!first) return fail(first.error());
  if (!second) return fail(second.error());
  return std::pair{*first, *second};
}

// Reviews of the period with a verdict, and of those the ones whose verdict is "ok".
Result<void> count_reviews(sqlite::Database& db, const LangWords& words, const Period& period, LangStats& out) {
  auto tallied = two_integers(db,
                              "SELECT COALESCE(SUM(reviews), 0), COALESCE(SUM(clean), 0) FROM review_tallies "
                              "WHERE direction = ?1 AND bucket > ?2",
                              words.direction, period.bucket);
  if (!tallied) return fail(tallied.error());
  auto edge = two_integers(db,
                           "SELECT COUNT(*), COALESCE(SUM(verdict = 'ok'), 0) FROM messages "
                           "WHERE direction = ?1 AND created_at >= ?2 AND created_at <= ?3 AND verdict != ''",
                           words.direction, period.cutoff, period.edge_end);
  if (!edge) return fail(edge.error());
  out.reviews = tallied->first + edge->first;
  out.clean = tallied->second + edge->second;
  return {};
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

// A text and a count, such as an issue kind and its number of issues.
struct Counted {
  std::string text;
  std::int64_t count = 0;
};

Result<Counted> read_counted(const Statement& row) {
  Counted counted;
  if (auto read = texts(row, 0, {&counted.text}); !read) return fail(read.error());
  auto n = row.integer(1);
  if (!n) return fail(n.error());
  counted.count = *n;
  return counted;
}

template <class... Params>
Result<std::vector<Counted>> counted_rows(sqlite::Database& db, std::string_view sql, const Params&... params) {
  auto stmt = prepare_bound(db, sql, params...);
  if (!stmt) return fail(stmt.error());
  return sqlite::collect<Counted>(*stmt, read_counted);
}

// Issues of the period per kind: most frequent kind first, ties in byte order of the kind.
Result<std::vector<IssueCount>> count_kinds(sqlite::Database& db, std::string_view lang, const Period& period) {
  auto tallied = counted_rows(db,
                              "SELECT kind, SUM(n) FROM issue_kind_tallies WHERE lang = ?1 AND bucket > ?2 "
                              "GROUP BY kind",
                              lang, period.bucket);
  if (!tallied) return fail(tallied.error());
  auto edge = counted_rows(db,
                           "SELECT kind, COUNT(*) FROM review_issues "
                           "WHERE lang = ?1 AND created_at >= ?2 AND created_at <= ?3 GROUP BY kind",
                           lang, period.cutoff, period.edge_end);
  if (!edge) return fail(edge.error());
  std::map<std::string, std::int64_t> per_kind;
  for (const auto* part : {&*tallied, &*edge})
    for (const auto& kind : *part) per_kind[kind.text] += kind.count;
  std::vector<IssueCount> kinds;
  for (auto& [kind, count] : per_kind)
    if (count > 0) kinds.push_back({kind, count});
  std::stable_sort(kinds.begin(), kinds.end(),
                   [](const IssueCount& a, const IssueCount& b) { return a.count > b.count; });
  return kinds;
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

// A statement on the issues of one wrong-text group, with the language, the group's folded text and
// the cutoff bound to ?1, ?2 and ?3; `{}` in its text stands for the group's condition. Texts equal
// under lower() are equal under the case-insensitive collation too, whose index finds them; lower()
// then keeps exactly the group's (the collation stops comparing at a NUL byte, lower() does not).
struct GroupStatement {
  static Result<GroupStatement> prepare(sqlite::Database& db, std::string_view pattern) {
    auto stmt = db.prepare(fmt::format(fmt::runtime(pattern), "wrong = ?2 COLLATE NOCASE AND lower(wrong) = ?2"));
    if (!stmt) return fail(stmt.error());
    return GroupStatement{std::move(*stmt)};
  }

  // Ready to step.
  Statement& bound(std::string_view lang, const std::string& group, std::int64_t cutoff) {
    stmt.reset();
    stmt.bind(1, lang).bind(2, group).bind(3, cutoff);
    return stmt;
  }

  Statement stmt;
};

// The period's issues with a non-empty `wrong`, grouped by `wrong` folded with lower() (ASCII
// letters only); each group of two or more reported with its newest issue (latest time, then
// highest id), largest first, ties by the reported `wrong` in byte order, at most ten.
//
// A group's count in the period is found in one of three ways, whichever reads fewer rows:
// - its size over all time less its issues before the cutoff, grouped from those issues;
// - the period's own issues grouped directly;
// - a count per group on the index, visiting the groups largest first by their size over all time,
//   which no period's count can exceed: once that size is below the tenth largest count found,
//   neither the group nor any later one can make the ten.
class RepeatedIssues {
 public:
  RepeatedIssues(sqlite::Database& db, std::string_view lang, const Period& period)
      : db_(db), lang_(lang), period_(period) {}

  // The numbers of the language's issues in the period and over all time.
  Result<std::vector<RepeatedIssue>> find(std::int64_t period_issues, std::int64_t all_issues) {
    auto groups = sqlite::query_integer(db_, "SELECT COUNT(*) FROM wrong_groups WHERE lang = ?1 AND n > 1", lang_);
    if (!groups) return fail(groups.error());
    const std::int64_t before = all_issues - period_issues;
    Result<void> counted;
    if (before <= period_issues) {
      counted = walk_groups_less_issues_before();
    } else if (period_issues <= kIssuesPerGroupVisit * *groups) {
      counted = group_period_issues();
    } else {
      counted = visit_groups();
    }
    if (!counted) return fail(counted.error());
    return report();
  }

 private:
  // About what counting one group on the index costs, in issues grouped directly.
  static constexpr std::int64_t kIssuesPerGroupVisit = 4;

  // The groups of two or more over all time, largest first.
  Result<Statement> largest_groups_first() {
    return prepare_bound(db_, "SELECT folded, n FROM wrong_groups WHERE lang = ?1 AND n > 1 ORDER BY n DESC", lang_);
  }

  // Steps through the groups largest first while one can still make the ten, handing each to
  // `count_in_period` with its size over all time to turn into its count in the period.
  template <class CountInPeriod>
  Result<void> walk_groups(CountInPeriod&& count_in_period) {
    auto groups = largest_groups_first();
    if (!groups) return fail(groups.error());
    for (;;) {
      auto row = groups->step();
      if (!row) return fail(row.error());
      if (!*row) return {};
      auto group = read_counted(*groups);
      if (!group) return fail(group.error());
      if (group->count < needed()) return {};
      auto count = count_in_period(*group);
      if (!count) return fail(count.error());
      group->count = *count;
      consider(std::move(*group));
    }
  }

  Result<void> walk_groups_less_issues_before() {
    auto before = counted_rows(db_,
                               "SELECT lower(wrong), COUNT(*) FROM review_issues "
                               "WHERE lang = ?1 AND created_at < ?2 AND wrong != '' GROUP BY 1",
                               lang_, period_.cutoff);
    if (!before) return fail(before.error());
    std::unordered_map<std::string, std::int64_t> before_cutoff;
    for (auto& group : *before) before_cutoff.emplace(std::move(group.text), group.count);
    return walk_groups([&](const Counted& group) -> Result<std::int64_t> {
      auto found = before_cutoff.find(group.text);
      return group.count - (found == before_cutoff.end() ? 0 : found->second);
    });
  }

  Result<void> group_period_issues() {
    auto groups = counted_rows(db_,
                               "SELECT lower(wrong), COUNT(*) AS n FROM review_issues "
                               "WHERE lang = ?1 AND created_at >= ?2 AND wrong != '' GROUP BY 1 HAVING n > 1",
                               lang_, period_.cutoff);
    if (!groups) return fail(groups.error());
    for (auto& group : *groups) consider(std::move(group));
    return {};
  }

  Result<void> visit_groups() {
    auto in_period =
        GroupStatement::prepare(db_, "SELECT COUNT(*) FROM review_issues WHERE lang = ?1 AND {} AND created_at >= ?3");
    if (!in_period) return fail(in_period.error());
    return walk_groups([&](const Counted& group) -> Result<std::int64_t> {
      auto count = first_row<std::int64_t>(in_period->bound(lang_, group.text, period_.cutoff),
                                           [](const Statement& r) { return r.integer(0); });
      if (!count) return fail(count.error());
      return count->value_or(0);
    });
  }

  // Keeps a group with its count in the period while it can still make the ten.
  void consider(Counted group) {
    if (group.count < needed()) return;
    top_counts_.push(group.count);
    if (top_counts_.size() > kRepeatedLimit) top_counts_.pop();
    counted_.push_back(std::move(group));
  }

  // The count a group needs to be among the ten largest so far.
  std::int64_t needed() const { return top_counts_.size() < kRepeatedLimit ? 2 : top_counts_.top(); }

  // The groups that can be among the ten: every group above the tenth count, and of those at the
  // tenth count the ones whose reported text can come early enough. A group's reported text is one
  // of its folded text's ASCII case forms, so it lies between the text with every ASCII letter in
  // upper case and the folded text itself: a group whose upper-case form comes after the folded
  // texts of enough other tied groups cannot make it.
  std::vector<const Counted*> finalists() const {
    const std::int64_t tenth = needed();
    std::vector<const Counted*> above;
    std::vector<const Counted*> tied;
    for (const auto& group : counted_) {
      if (group.count > tenth) above.push_back(&group);
      if (group.count == tenth) tied.push_back(&group);
    }
    const std::size_t places = kRepeatedLimit - std::min(kRepeatedLimit, above.size());
    if (tied.size() > places && places > 0) {
      std::vector<std::string_view> folded;
      for (const auto* group : tied) folded.push_back(group->text);
      std::nth_element(folded.begin(), folded.begin() + static_cast<std::ptrdiff_t>(places - 1), folded.end());
      const std::string last_place(folded[places - 1]);
      std::erase_if(tied, [&](const Counted* group) { return ascii_upper(group->text) > last_place; });
    }
    if (places == 0) tied.clear();
    above.insert(above.end(), tied.begin(), tied.end());
    return above;
  }

  static std::string ascii_upper(std::string text) {
    for (auto& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
  }

  Result<std::vector<RepeatedIssue>> report() {
    auto newest = GroupStatement::prepare(db_,
                                          "SELECT kind, wrong, fix FROM review_issues "
                                          "WHERE lang = ?1 AND {} AND created_at >= ?3 "
                                          "ORDER BY created_at DESC, id DESC LIMIT 1");
    if (!newest) return fail(newest.error());
    std::vector<RepeatedIssue> issues;
    for (const auto* group : finalists()) {
      auto issue = first_row<RepeatedIssue>(newest->bound(lang_, group->text, period_.cutoff),
                                            [&](const Statement& row) -> Result<RepeatedIssue> {
                                              RepeatedIssue read{{}, {}, {}, group->count};
                                              if (auto done = texts(row, 0, {&read.kind, &read.wrong, &read.fix});
                                                  !done)
                                                return fail(done.error());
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

  sqlite::Database& db_;
  std::string_view lang_;
  const Period& period_;
  std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> top_counts_;  // the ten largest
  std::vector<Counted> counted_;  // the groups that could make the ten, with their count in the period
};

Result<LangStats> lang_stats(sqlite::Database& db, const LangWords& words, const Period& period) {
  LangStats stats;
  stats.lang = std::string(words.lang);
  if (auto counted = count_reviews(db, words, period, stats); !counted) return fail(counted.error());
  auto kinds = count_kinds(db, words.lang, period);
  if (!kinds) return fail(kinds.error());
  stats.kinds = std::move(*kinds);
  std::int64_t period_issues = 0;
  for (const auto& kind : stats.kinds) period_issues += kind.count;
  auto all_issues =
      sqlite::query_integer(db, "SELECT COALESCE(SUM(n), 0) FROM issue_kind_tallies WHERE lang = ?1", words.lang);
  if (!all_issues) return fail(all_issues.error());
  auto repeated = RepeatedIssues(db, words.lang, period).find(period_issues, *all_issues);
  if (!repeated) return fail(repeated.error());
  stats.repeated = std::move(*repeated);
  auto recent = prepare_bound(db,
                              "SELECT kind, wrong, fix, explanation, created_at FROM review_issues "
                              "WHERE lang = ?1 AND created_at >= ?2 ORDER BY created_at DESC, id DESC LIMIT 20",
                              words.lang, period.cutoff);
  if (!recent) return fail(recent.error());
  auto rows = sqlite::collect<RecentIssue>(*recent, read_recent);
  if (!rows) return fail(rows.error());
  stats.recent = std::move(*rows);
  return stats;
}

}  // namespace

Result<WritingStats> History::writing_stats(std::int64_t cutoff_ms) {
  std::lock_guard lock(mutex_);
  WritingStats stats;
  const Period period(cutoff_ms);
  for (const auto& words : kLanguages) {
    auto one = lang_stats(db_, words, period);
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
