/*
 * Checks the writing statistics and the saved writing advice, which are computed per language from
 * judged reviews and the issues found in them. Small tests fix the rules one at a time: which
 * reviews count, how issues are grouped, ordered and cut off. The tally tests then file random
 * reviews and compare the answers with plain SQL over all rows, and the stored tallies with a
 * fresh count, after filing, pruning, wiping, restoring and upgrading. Time comes from the
 * fixture's now_ms, so it has to be set before the call that files or judges something.
 */
#include <gtest/gtest.h>

#include <random>

#include "history/history.h"
#include "history/schema.h"
#include "history/upkeep.h"
#include "history/writing_tallies.h"
#include "history_fixture.h"
#include "util/json_writer.h"

namespace tolvenmarch::history {
namespace {

// Files reviews and issues through the history itself, so whatever it maintains alongside the rows
// is updated too. Thread 1 has to exist before a message can be added to it.
class WritingStatsTest : public test::HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    exec("INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'other', 'A', 1);"
         "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (1, 1, 't', 1, 1);");
  }

  // A review message of `direction` filed at `at`, judged with `verdict` when that is not empty;
  // answers its id.
  std::int64_t review(const std::string& direction, const std::string& verdict, std::int64_t at) {
    now_ms = at;
    NewMessage message;
    message.direction = direction;
    message.source = "s";
    message.result = "r";
    auto id = history->add_message(1, message);
    EXPECT_TRUE(id) << id.error();
    if (!verdict.empty()) judge(id.value_or(0), verdict, {});
    return id.value_or(0);
  }

  // Issues are stamped with the current now_ms, not with the time of the message, so callers set
  // the clock first. Judging a message again adds its issues to the ones already saved.
  void judge(std::int64_t message_id, const std::string& verdict, const std::vector<prompt::ReviewIssue>& issues,
             const std::string& lang = "ja") {
    auto saved = history->save_review(message_id, lang, verdict, issues);
    EXPECT_TRUE(saved) << saved.error();
  }

  // Files one issue at a chosen time. The issues of a test all hang on one message, created at
  // time 0 on the first call. Its direction follows that first language, which does no harm, since
  // issues are counted by their own lang. The empty verdict keeps the message out of the review
  // counts.
  void issue(const std::string& lang, const std::string& kind, const std::string& wrong, const std::string& fix,
             std::int64_t at) {
    if (message_ == 0) message_ = review("review_" + lang, "", 0);
    now_ms = at;
    judge(message_, "", {{kind, wrong, fix, "e"}}, lang);
  }

  WritingStats stats(std::int64_t cutoff = std::numeric_limits<std::int64_t>::min()) {
    auto got = history->writing_stats(cutoff);
    EXPECT_TRUE(got) << got.error();
    return got.value_or(WritingStats{});
  }

  // Zero means that issue() has not created its message yet.
  std::int64_t message_ = 0;
};

// Languages without data are still listed, in the fixed order ja, vi, and the other tests rely on
// it when they index languages[0] and languages[1].
TEST_F(WritingStatsTest, NoReviewsGivesBothLanguagesEmpty) {
  EXPECT_EQ(json::to_text(stats()),
            R"({"languages":[{"lang":"ja","reviews":0,"clean":0,"kinds":[],"repeated":[],"recent":[]},)"
            R"({"lang":"vi","reviews":0,"clean":0,"kinds":[],"repeated":[],"recent":[]}]})");
}

TEST_F(WritingStatsTest, CountsJudgedReviewsFromTheCutoffOn) {
  review("review_ja", "", 100);        // never judged
  review("review_ja", "ok", 100);      // clean
  review("review_ja", "issues", 100);  // judged with problems
  review("review_ja", "ok", 99);       // before the cutoff
  review("review_vi", "ok", 100);
  review("ja_vi", "ok", 100);  // a translation, not a review
  auto got = stats(100);
  // Of the five Japanese reviews and translations at or near 100, only "ok" and "issues" at 100
  // count, which makes 2 reviews and 1 clean. The row exactly at the cutoff is included, the one
  // at 99 is not.
  EXPECT_EQ(got.languages[0].reviews, 2);
  EXPECT_EQ(got.languages[0].clean, 1);
  EXPECT_EQ(got.languages[1].reviews, 1);
  EXPECT_EQ(got.languages[1].clean, 1);
}

TEST_F(WritingStatsTest, APeriodOfDaysIncludesItsFirstMillisecond) {
  const std::int64_t now = 1'700'000'000'000;
  review("review_vi", "ok", now - 30 * kDayMs);
  review("review_vi", "ok", now - 30 * kDayMs - 1);
  now_ms = now;
  EXPECT_EQ(stats(writing_stats_cutoff(history->now_ms(), 30)).languages[1].reviews, 1);
  // A period of -1 days puts the cutoff one day after now, so nothing that was filed can reach it.
  EXPECT_EQ(stats(writing_stats_cutoff(history->now_ms(), -1)).languages[1].reviews, 0);
}

TEST_F(WritingStatsTest, KindsMostFrequentFirstThenByName) {
  issue("ja", "spelling", "a", "b", 1);
  issue("ja", "grammar", "c", "d", 1);
  issue("ja", "politeness", "e", "f", 1);
  issue("ja", "politeness", "g", "h", 1);
  // Politeness has 2 issues. Grammar and spelling tie at 1 each, so the name decides and grammar
  // comes first although spelling was filed earlier.
  auto kinds = stats().languages[0].kinds;
  ASSERT_EQ(kinds.size(), 3u);
  EXPECT_EQ(kinds[0].kind, "politeness");
  EXPECT_EQ(kinds[0].count, 2);
  EXPECT_EQ(kinds[1].kind, "grammar");
  EXPECT_EQ(kinds[2].kind, "spelling");
}

TEST_F(WritingStatsTest, RepeatedGroupsByAsciiLowerCaseAndReportsTheNewest) {
  issue("vi", "spelling", "Cam on", "cảm ơn 1", 10);
  issue("vi", "spelling", "CAM ON", "cảm ơn 2", 30);
  issue("vi", "grammar", "cam on", "cảm ơn 3", 20);
  issue("vi", "spelling", "Đã", "x", 10);  // differs from the next only by a non-ASCII case
  issue("vi", "spelling", "đã", "y", 11);
  issue("vi", "spelling", "once", "z", 12);
  issue("vi", "spelling", "", "empty 1", 13);
  issue("vi", "spelling", "", "empty 2", 14);
  // The three spellings of "cam on" form one group across kinds, and text, fix and kind all come
  // from the issue at 30, although it was not the last one filed. The two forms of "đã" stay
  // groups of one and drop out, as does "once". The empty text occurs twice but is never reported.
  auto repeated = stats().languages[1].repeated;
  ASSERT_EQ(repeated.size(), 1u);
  EXPECT_EQ(repeated[0].wrong, "CAM ON");
  EXPECT_EQ(repeated[0].fix, "cảm ơn 2");
  EXPECT_EQ(repeated[0].kind, "spelling");
  EXPECT_EQ(repeated[0].count, 3);
}

TEST_F(WritingStatsTest, RepeatedKeepsTheTenLargestGroups) {
  // Groups w100 to w110 get 2 issues each and w111 gets 3. Ten places go to w111 and then w100 to
  // w108, so w109 and w110 are left out.
  for (int group = 0; group < 12; ++group)
    for (int n = 0; n < 2 + (group == 11 ? 1 : 0); ++n) issue("ja", "k", "w" + std::to_string(100 + group), "f", n);
  auto repeated = stats().languages[0].repeated;
  ASSERT_EQ(repeated.size(), 10u);
  EXPECT_EQ(repeated[0].wrong, "w111") << "the largest group first";
  EXPECT_EQ(repeated[1].wrong, "w100") << "then ties by the text";
  EXPECT_EQ(repeated[9].wrong, "w108");
}

TEST_F(WritingStatsTest, TheTenthPlaceGoesToTheEarliestReportedText) {
  // Nine groups of 3 fill the first nine places, which leaves one place for two groups of 2.
  for (int group = 0; group < 9; ++group)
    for (int n = 0; n < 3; ++n) issue("vi", "k", "w" + std::to_string(group), "f", 10 + n);
  issue("vi", "k", "aa", "f", 10);
  issue("vi", "k", "aa", "f", 11);
  issue("vi", "k", "zz", "f", 10);
  issue("vi", "k", "ZZ", "newest", 11);  // reported as "ZZ", which comes before "aa"
  // The tie is broken by the reported text, and upper-case "Z" sorts before "a" in byte order.
  // Ordering by the folded text instead would compare "zz" with "aa" and pick the wrong group.
  auto repeated = stats().languages[1].repeated;
  ASSERT_EQ(repeated.size(), 10u);
  EXPECT_EQ(repeated[9].wrong, "ZZ");
  EXPECT_EQ(repeated[9].fix, "newest");
  EXPECT_EQ(repeated[9].count, 2);
}

TEST_F(WritingStatsTest, RecentHoldsTheNewestTwenty) {
  // The last issue is w24 at 1000 + 24 = 1024. Twenty entries back from there end at 24 - 19 = 5,
  // so w0 to w4 are dropped.
  for (int i = 0; i < 25; ++i) issue("ja", "k", "w" + std::to_string(i), "f", 1000 + i);
  auto recent = stats().languages[0].recent;
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent.front().wrong, "w24");
  EXPECT_EQ(recent.front().created_at, 1024);
  EXPECT_EQ(recent.back().wrong, "w5");
  EXPECT_TRUE(stats().languages[1].recent.empty());
}

TEST_F(WritingStatsTest, AFailingQueryFailsTheWhole) {
  exec("DROP TABLE writing_advice; DROP TABLE review_issues;");
  // A single missing table must give an error, not statistics with an empty part that looks like
  // real data.
  auto got = history->writing_stats(0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "no such table: review_issues");
}

// Rows of a query as lines, columns joined by "|".
template <class... Params>
std::string query_lines(sqlite::Database& db, const std::string& sql, const Params&... params) {
  auto stmt = sqlite::prepare_bound(db, sql, params...);
  EXPECT_TRUE(stmt) << stmt.error();
  std::string out;
  while (stmt && stmt->step().value_or(false)) {
    for (int column = 0; column < stmt->column_count(); ++column) {
      // The text reader refuses integers, so a number takes the second path and is printed by
      // integer(). A NULL or a fraction would come out as -1.
      auto as_text = stmt->text(column);
      out += as_text ? *as_text : std::to_string(stmt->integer(column).value_or(-1));
      out += '|';
    }
    out += '\n';
  }
  return out;
}

// The statistics of one language as the plain queries compute them, with window functions over
// every issue of the period: what the tallied form must answer the same.
std::string reference_stats(sqlite::Database& db, const std::string& lang, std::int64_t cutoff) {
  // Each query is given both values, the language as ?1 and the cutoff as ?2.
  auto lines = [&](const std::string& sql) { return query_lines(db, sql, lang, cutoff); };
  // SUM over no rows is NULL, hence the COALESCE to 0. SQLite's built-in lower() folds ASCII
  // letters only, which is the grouping that the tallies have to reproduce. The id breaks ties
  // between issues of the same millisecond, so the newest one is always defined.
  return lines("SELECT COUNT(*), COALESCE(SUM(verdict = 'ok'), 0) FROM messages "
               "WHERE direction = 'review_' || ?1 AND created_at >= ?2 AND verdict != ''") +
         "kinds\n" +
         lines("SELECT kind, COUNT(*) AS n FROM review_issues WHERE lang = ?1 AND created_at >= ?2 "
               "GROUP BY kind ORDER BY n DESC, kind") +
         "repeated\n" +
         lines("SELECT kind, wrong, fix, n FROM ("
               "SELECT kind, wrong, fix, COUNT(*) OVER (PARTITION BY lower(wrong)) AS n, "
               "ROW_NUMBER() OVER (PARTITION BY lower(wrong) ORDER BY created_at DESC, id DESC) AS latest "
               "FROM review_issues WHERE lang = ?1 AND created_at >= ?2 AND wrong != '') "
               "WHERE latest = 1 AND n > 1 ORDER BY n DESC, wrong LIMIT 10") +
         "recent\n" +
         lines("SELECT kind, wrong, fix, explanation, created_at FROM review_issues "
               "WHERE lang = ?1 AND created_at >= ?2 ORDER BY created_at DESC, id DESC LIMIT 20");
}

// Writes the statistics in exactly the layout of reference_stats: a "|" after each column, a line
// break after each row and the same headings. A change to one of the two must be made in the
// other.
std::string as_lines(const LangStats& stats) {
  std::string out = std::to_string(stats.reviews) + "|" + std::to_string(stats.clean) + "|\nkinds\n";
  for (const auto& k : stats.kinds) out += k.kind + "|" + std::to_string(k.count) + "|\n";
  out += "repeated\n";
  for (const auto& r : stats.repeated) out += r.kind + "|" + r.wrong + "|" + r.fix + "|" + std::to_string(r.count) + "|\n";
  out += "recent\n";
  for (const auto& r : stats.recent)
    out += r.kind + "|" + r.wrong + "|" + r.fix + "|" + r.explanation + "|" + std::to_string(r.created_at) + "|\n";
  return out;
}

// The width of one tally bucket in milliseconds. A power of two, so a time's bucket number is a
// plain shift.
constexpr std::int64_t kBucket = std::int64_t{1} << tallies::kBucketShift;

// Tests the stored tallies in two ways: against a fresh count of the rows, and through the
// statistics they help to answer. Both checks are needed, since correct tallies can still be
// combined wrongly for a cutoff in the middle of a bucket.
class WritingTalliesTest : public WritingStatsTest {
 protected:
  void SetUp() override {
    WritingStatsTest::SetUp();
    // A translation far ahead keeps the thread through every prune; it counts in no statistic.
    review("ja_vi", "", kBucket * 1000);
  }

  // Reviews spread over ten time buckets, many at the same millisecond, some judged twice: texts
  // that fold together in ASCII only, texts that differ by the case of Vietnamese letters,
  // Japanese, empty texts, texts with NUL bytes and groups of equal size at the edge of the top ten.
  void file_varied_reviews(std::mt19937& random, int count) {
    std::vector<std::string> wrongs = {"Cam on", "cam ON", "CAM ON", "Đã", "đã", "Ệ", "ệ",  "食べる", "",
                                             "",       "ko",     "Ko",     "KO", "e", "E", "a b", "A B", "x",
                                             "y",      "z",      "w1",     "W1", "w2", "w3", "w4", "w5", "w6",
                                             "w7",     "w8",     "w9",     "w10", "w11", "Ñ", "ñ"};
    // Texts with a NUL byte: lower() compares past it, a case-insensitive collation does not.
    using namespace std::string_literals;
    for (auto with_nul : {"a\0b"s, "A\0b"s, "a\0B"s, "a\0c"s}) wrongs.push_back(with_nul);
    const std::vector<std::string> kinds = {"spelling", "grammar", "politeness", "natural", "other"};
    const std::vector<std::string> verdicts = {"", "ok", "issues", "error"};
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    // Picks one of 40 quarter-bucket marks plus 0 to 2 ms. A draw of 13 gives 3 buckets and a
    // quarter; the largest, 39, stays within the tenth bucket. With so few distinct times, rows
    // often share a millisecond or sit right on a bucket edge.
    auto some_time = [&] { return static_cast<std::int64_t>(random() % 40) * (kBucket / 4) + random() % 3; };
    for (int i = 0; i < count; ++i) {
      const std::string lang = random() % 2 ? "ja" : "vi";
      // About one message in five is a translation, which must stay out of the review counts even
      // though it is judged below like the others.
      const std::int64_t id = review(random() % 5 ? "review_" + lang : std::string("ja_vi"), "", some_time());
      // The comparison adds 1 in a quarter of the cases, so a message is judged once or twice. A
      // second verdict replaces the first, and the tallies must then move from the old one to the
      // new one.
      for (int judged = 1 + static_cast<int>(random() % 4 == 0); judged > 0; --judged) {
        std::vector<prompt::ReviewIssue> issues;
        // Zero to two issues per judgement. The number in the fix differs between messages and
        // positions, so a wrong choice of the newest issue in a group shows up in the comparison.
        for (int n = static_cast<int>(random() % 3); n > 0; --n)
          issues.push_back({pick(kinds), pick(wrongs), "fix " + std::to_string(i * 3 + n), "why " + std::to_string(i)});
        // The judgement gets a time of its own, so an issue may lie in another bucket than its
        // message, even an earlier one.
        now_ms = some_time();
        judge(id, pick(verdicts), issues, lang);
      }
    }
  }

  // Both languages' statistics for cutoffs around the bucket edges equal the plain queries' answer.
  void expect_as_plain_queries() {
    auto db = raw();
    std::vector<std::int64_t> cutoffs = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                         -1, 0, 1};
    // The rows lie in buckets 0 to 9, so edges up to 11 also cover cutoffs past all of them. At
    // each edge the cutoff is tried 1 ms before, on it, 1 ms after and a third into the bucket,
    // where whole-bucket counts alone cannot give the answer.
    for (std::int64_t edge = kBucket; edge <= 11 * kBucket; edge += kBucket)
      for (std::int64_t near : {edge - 1, edge, edge + 1, edge + kBucket / 3}) cutoffs.push_back(near);
    for (std::int64_t cutoff : cutoffs) {
      SCOPED_TRACE(cutoff);
      auto got = stats(cutoff);
      ASSERT_EQ(got.languages.size(), 2u);
      EXPECT_EQ(as_lines(got.languages[0]), reference_stats(db, "ja", cutoff));
      EXPECT_EQ(as_lines(got.languages[1]), reference_stats(db, "vi", cutoff));
    }
  }

  // Lists the three tally tables as text. Sorting by the full key makes two listings equal
  // whenever the contents are, whatever order the rows were written in.
  static std::string tally_lines(sqlite::Database& db) {
    return query_lines(db, "SELECT direction, bucket, reviews, clean FROM review_tallies ORDER BY 1, 2") + "kinds\n" +
           query_lines(db, "SELECT lang, bucket, kind, n FROM issue_kind_tallies ORDER BY 1, 2, 3") + "groups\n" +
           query_lines(db, "SELECT lang, folded, n FROM wrong_groups ORDER BY 1, 2");
  }

  // A backup of the history, then changed by `sql`.
  std::filesystem::path backup_changed_by(const std::string& sql) {
    const auto backup = dir.path() / "backup.db";
    EXPECT_TRUE(history->backup_to(backup));
    auto db = sqlite::Database::open(backup);
    // Only the copy is changed; the live history keeps its rows and tallies.
    EXPECT_TRUE(db && db->exec(sql));
    return backup;
  }

  // The tallies kept along the way hold what counting every row afresh gives.
  void expect_tallies_as_counted_afresh() {
    auto db = raw();
    // Has to be read before the rebuild, which replaces the tallies it is compared with.
    const std::string kept = tally_lines(db);
    // The rebuild is rolled back at the end. If it stayed, it would repair any drift and later
    // checks in the same test would start from corrected tallies. The comparison uses EXPECT, so a
    // mismatch still reaches the rollback.
    ASSERT_TRUE(db.exec("BEGIN"));
    ASSERT_TRUE(tallies::rebuild(db));
    EXPECT_EQ(kept, tally_lines(db));
    ASSERT_TRUE(db.exec("ROLLBACK"));
  }
};

TEST_F(WritingTalliesTest, FollowFilingRejudgingAndPruningAndAnswerAsThePlainQueries) {
  // A fixed seed gives the same sequence of random numbers in each run, so a failure can be
  // repeated.
  std::mt19937 random(20260131);
  file_varied_reviews(random, 400);
  expect_tallies_as_counted_afresh();
  expect_as_plain_queries();
  // The cutoffs lie just inside a bucket, exactly on an edge and in the middle of a bucket, so
  // pruning has to handle both whole and partly deleted buckets.
  for (std::int64_t cutoff : {kBucket * 2 + 5, kBucket * 5, kBucket * 7 + kBucket / 2}) {
    SCOPED_TRACE(cutoff);
    auto pruned = history->prune(cutoff);
    ASSERT_TRUE(pruned) << pruned.error();
    EXPECT_GT(*pruned, 0u);
    expect_tallies_as_counted_afresh();
    expect_as_plain_queries();
    // New reviews are also filed at times before the last cutoff, so buckets that were just
    // emptied fill again and the next prune has something to delete.
    file_varied_reviews(random, 100);
  }
  expect_tallies_as_counted_afresh();
  expect_as_plain_queries();
}

TEST_F(WritingTalliesTest, AWipeEmptiesThem) {
  std::mt19937 random(7);
  file_varied_reviews(random, 50);
  // The language given here does not limit the wipe: the statistics of both languages are empty
  // afterwards.
  ASSERT_TRUE(history->wipe(MessageLang::vi));
  EXPECT_EQ(integer("SELECT (SELECT COUNT(*) FROM review_tallies) + (SELECT COUNT(*) FROM issue_kind_tallies) + "
                    "(SELECT COUNT(*) FROM wrong_groups)"),
            0);
  EXPECT_EQ(json::to_text(stats()),
            R"({"languages":[{"lang":"ja","reviews":0,"clean":0,"kinds":[],"repeated":[],"recent":[]},)"
            R"({"lang":"vi","reviews":0,"clean":0,"kinds":[],"repeated":[],"recent":[]}]})");
}

TEST_F(WritingTalliesTest, ARestoreCountsTheBackupsRowsAndNotItsTallies) {
  std::mt19937 random(11);
  file_varied_reviews(random, 150);
  // Spoils the tallies in the backup while leaving its messages and issues intact. A restore that
  // copied them would carry the wrong counts over and fail the comparison with a fresh count.
  const auto backup = backup_changed_by("UPDATE wrong_groups SET n = n + 50; DELETE FROM review_tallies; "
                                        "UPDATE issue_kind_tallies SET n = 1000 WHERE lang = 'vi'");
  file_varied_reviews(random, 150);  // the live data moves on
  auto restored = history->restore_from(backup, MessageLang::vi);
  ASSERT_TRUE(restored) << restored.error();
  expect_tallies_as_counted_afresh();
  expect_as_plain_queries();
}

TEST_F(WritingTalliesTest, AnUpgradeCountsTheRowsAlreadyThere) {
  std::mt19937 random(3);
  file_varied_reviews(random, 200);
  // The file as the previous version left it: the same rows, no tallies.
  const auto backup =
      backup_changed_by("DROP TABLE review_tallies; DROP TABLE issue_kind_tallies; DROP TABLE wrong_groups;"
                        "DROP INDEX review_issues_by_message; DROP INDEX messages_by_time;"
                        "CREATE INDEX review_issues_by_kind ON review_issues (lang, kind, created_at);"
                        "PRAGMA user_version = 11;");
  // Empties the live history first, so what is found after the restore can only come from the
  // backup.
  ASSERT_TRUE(history->wipe(MessageLang::vi));
  auto restored = history->restore_from(backup, MessageLang::ja);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(integer("PRAGMA user_version"), kSchemaVersion);
  expect_tallies_as_counted_afresh();
  expect_as_plain_queries();
  // Without this, the checks above would also pass if nothing had been restored, since empty
  // tallies match empty tables.
  EXPECT_GT(integer("SELECT COUNT(*) FROM wrong_groups"), 0);
}

TEST_F(WritingStatsTest, AdviceIsSavedPerLanguageAndReplaced) {
  now_ms = 5000;
  auto saved = history->set_writing_advice("ja", {{"t1", "a1", "e1"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (records::WritingAdvice{{{"t1", "a1", "e1"}}, 5000, false}));
  ASSERT_TRUE(history->set_writing_advice("vi", {{"v", "v", "v"}}));
  now_ms = 6000;
  ASSERT_TRUE(history->set_writing_advice("ja", {{"t2", "a2", "e2"}, {"t3", "a3", "e3"}}));
  auto ja = history->writing_advice("ja");
  ASSERT_TRUE(ja && *ja);
  // The second save replaces the first one whole, its item as well as its time, and the Vietnamese
  // advice keeps its own time of 5000.
  EXPECT_EQ(**ja, (records::WritingAdvice{{{"t2", "a2", "e2"}, {"t3", "a3", "e3"}}, 6000, false}));
  auto vi = history->writing_advice("vi");
  ASSERT_TRUE(vi && *vi);
  EXPECT_EQ((*vi)->items, (std::vector<records::AdviceItem>{{"v", "v", "v"}}));
  EXPECT_EQ((*vi)->created_at, 5000);
}

TEST_F(WritingStatsTest, AdviceTurnsStaleOnlyWithANewerIssueOfItsLanguage) {
  now_ms = 5000;
  ASSERT_TRUE(history->set_writing_advice("ja", {}));
  // Advice is stale only when an issue is strictly later than its created_at of 5000. The
  // Vietnamese issue at 5001 is later but belongs to the other language.
  issue("ja", "k", "w", "f", 5000);  // same millisecond: not newer
  issue("vi", "k", "w", "f", 5001);
  EXPECT_FALSE(history->writing_advice("ja")->value().stale);
  issue("ja", "k", "w", "f", 5001);
  EXPECT_TRUE(history->writing_advice("ja")->value().stale);
}

TEST_F(WritingStatsTest, AdviceThatDoesNotReadGivesNoItems) {
  exec("INSERT INTO writing_advice (lang, items, created_at) VALUES ('vi', 'not json', 7)");
  // The answer has two layers: the outer one tells whether the query worked, the inner one whether
  // there is advice. Unreadable items still count as saved advice with its time but no items,
  // whereas a language without a row gives an empty inner value.
  auto vi = history->writing_advice("vi");
  ASSERT_TRUE(vi && *vi);
  EXPECT_EQ(**vi, (records::WritingAdvice{{}, 7, false}));
  auto ja = history->writing_advice("ja");
  ASSERT_TRUE(ja);
  EXPECT_FALSE(*ja);
}

TEST_F(WritingStatsTest, RecentIssuesNewestFirstAtMostN) {
  issue("ja", "k1", "w1", "f1", 1);
  issue("ja", "k2", "w2", "f2", 2);
  issue("ja", "k3", "w3", "f3", 2);  // same time, higher id: newer
  issue("vi", "k", "w", "f", 3);
  // Of the three Japanese issues, k3 and k2 share time 2 and the higher id goes first, so the
  // limit of 2 drops k1. The Vietnamese issue is the newest of all but is not asked for.
  auto issues = history->recent_issues("ja", 2);
  ASSERT_TRUE(issues) << issues.error();
  ASSERT_EQ(issues->size(), 2u);
  EXPECT_EQ((*issues)[0], (prompt::ReviewIssue{"k3", "w3", "f3", "e"}));
  EXPECT_EQ((*issues)[1].kind, "k2");
}

}  // namespace
}  // namespace tolvenmarch::history
