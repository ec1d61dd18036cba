/*
 * Checks the upkeep of the history: how the retention setting is read, how cutoff times are
 * computed, and what cleaning up or wiping deletes, logs and announces. The setting gives a number
 * of months, which becomes a cutoff in milliseconds, and messages older than that cutoff go. The
 * change callback is counted in each cleanup and wipe test, because pages should be told when
 * messages are gone and left alone otherwise.
 */
#include "history/upkeep.h"

#include <gtest/gtest.h>

#include <limits>

#include "history/history_fixture.h"
#include "util/log.h"

namespace tolvenmarch::history {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct MonthsCase {
  std::string name;
  nlohmann::json settings;
  std::int64_t months;
};

class RetentionMonths : public ::testing::TestWithParam<MonthsCase> {};

TEST_P(RetentionMonths, ReadsTheSetting) { EXPECT_EQ(retention_months(GetParam().settings), GetParam().months); }

// Only a JSON integer that fits in 64 signed bits is taken as it is, zero and negatives included;
// everything else falls back to 3. So 3.0 counts as a float and not as its whole value, and
// 9223372036854775808 is one more than the largest signed value.
INSTANTIATE_TEST_SUITE_P(
    Values, RetentionMonths,
    ::testing::Values(MonthsCase{"missing", nlohmann::json::object(), 3},
                      MonthsCase{"null", {{"retentionMonths", nullptr}}, 3},
                      MonthsCase{"string", {{"retentionMonths", "6"}}, 3},
                      MonthsCase{"fraction", {{"retentionMonths", 2.5}}, 3},
                      MonthsCase{"whole_float", {{"retentionMonths", 3.0}}, 3},
                      MonthsCase{"above_i64", {{"retentionMonths", 9223372036854775808ULL}}, 3},
                      MonthsCase{"six", {{"retentionMonths", 6}}, 6},
                      MonthsCase{"zero", {{"retentionMonths", 0}}, 0},
                      MonthsCase{"negative", {{"retentionMonths", -1}}, -1},
                      MonthsCase{"settings_not_an_object", nullptr, 3}),
    [](const auto& info) { return info.param.name; });

TEST(Cutoffs, SaturateInsteadOfOverflowing) {
  const std::int64_t now = 1'700'000'000'000;
  EXPECT_EQ(history::cutoff_before(now, 3, kMonthMs), now - 3 * kMonthMs);
  EXPECT_EQ(history::cutoff_before(now, 3'558'399'706, kMonthMs), kMin) << "months past the 64-bit range";
  EXPECT_EQ(history::cutoff_before(now, kMax, kMonthMs), kMin);
  // The product 1 * 10 fits, but kMin + 5 - 10 would land 5 below the smallest value, so this step
  // needs its own check besides the one on the multiplication.
  EXPECT_EQ(history::cutoff_before(kMin + 5, 1, 10), kMin) << "the subtraction itself overflows";
  // No period means all time, so the cutoff is the smallest value and no row lies before it.
  EXPECT_EQ(writing_stats_cutoff(now, std::nullopt), kMin);
  EXPECT_EQ(writing_stats_cutoff(now, 30), now - 30 * kDayMs);
  EXPECT_EQ(writing_stats_cutoff(now, -1), now + kDayMs) << "a negative period lies in the future";
  EXPECT_EQ(writing_stats_cutoff(now, kMin), kMax);
  EXPECT_EQ(writing_stats_cutoff(now, kMax), kMin);
}

class RetentionTest : public test::HistoryTest {
 protected:
  // Messages are filed under thread 1, which in turn belongs to conversation 1, so both must be
  // there before message_at is called.
  void SetUp() override {
    HistoryTest::SetUp();
    exec("INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'other', 'A', 1);"
         "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (1, 1, 't', 1, 1);");
  }
  // Writes the row directly so that a test picks created_at itself, to the millisecond.
  void message_at(std::int64_t at) {
    exec("INSERT INTO messages (thread_id, direction, source, result, created_at) VALUES (1, 'ja_vi', 's', 'r', " +
         std::to_string(at) + ")");
  }
  int changed = 0;
  // The callback holds this fixture's pointer, so it must not be called after the test has ended.
  HistoryChanged count_changes() {
    return [this] { ++changed; };
  }
  static constexpr std::int64_t kNow = 100 * kMonthMs;
};

TEST_F(RetentionTest, DeletesOlderThanTheMonthsAndTellsThePages) {
  message_at(kNow - 2 * kMonthMs);      // exactly at the cutoff: stays
  message_at(kNow - 2 * kMonthMs - 1);  // a millisecond older: goes
  log::Capture capture;
  // The cutoff is 100 - 2 = 98 months, and only rows strictly before it are deleted.
  retention_cleanup(*history, {{"retentionMonths", 2}}, kNow, count_changes());
  EXPECT_EQ(integer("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(capture.contains("info tolvenmarch_lib: deleted 1 messages older than 2 months"));
}

TEST_F(RetentionTest, NothingOldMeansNoNoticeEvenWhenMeetingsWent) {
  // A start time of 1 is far older than the default 3 months, so the meeting is deleted. Notice
  // and log line depend on deleted messages alone, and the only message is new.
  exec("INSERT INTO meetings (app, started_at, listen) VALUES ('', 1, 'soniox')");
  message_at(kNow);
  log::Capture capture;
  retention_cleanup(*history, nlohmann::json::object(), kNow, count_changes());
  EXPECT_EQ(integer("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(RetentionTest, KeepAlwaysAndHugeValuesDeleteNothing) {
  message_at(0);
  // Zero and negative months mean keep everything. Put through the cutoff arithmetic, -1 would
  // give a cutoff one month in the future and the message at 0 would be deleted.
  for (nlohmann::json months : {0, -1}) {
    log::Capture capture;
    retention_cleanup(*history, {{"retentionMonths", months}}, kNow, count_changes());
    EXPECT_TRUE(capture.lines().empty());
  }
  // This value does go with a cutoff, but one that saturates at the smallest integer, and no row
  // is older than that.
  retention_cleanup(*history, {{"retentionMonths", kMax}}, kNow, count_changes());
  EXPECT_EQ(integer("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(changed, 0);
}

TEST_F(RetentionTest, AFailureIsLogged) {
  exec("DROP TABLE meeting_sentences; DROP TABLE meetings;");
  log::Capture capture;
  // The cleanup returns nothing to check, so the log is where its failure shows.
  retention_cleanup(*history, {{"retentionMonths", 1}}, kNow, count_changes());
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib: could not delete old messages: no such table: meetings"));
  EXPECT_EQ(changed, 0);
}

TEST(AnswerWipe, PagesAreToldOnceTheRowsAreGone) {
  int changed = 0;
  auto count = [&] { ++changed; };
  EXPECT_TRUE(answer_wipe({}, count));
  EXPECT_EQ(changed, 1);
  log::Capture capture;
  // The flag in WipeFailure tells whether the rows are already gone. With true, the error is still
  // returned, but the pages must reload, so the callback runs as well.
  auto compaction = answer_wipe(tl::unexpected(history::WipeFailure{true, "disk I/O error"}), count);
  ASSERT_FALSE(compaction);
  EXPECT_EQ(compaction.error(), "disk I/O error");
  EXPECT_EQ(changed, 2) << "the rows are gone even though compaction failed";
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib: could not compact the history after wiping it: disk I/O error"));
  // With false the rows are still there, so the count stays at 2 and only the error is passed on.
  auto rolled_back = answer_wipe(tl::unexpected(history::WipeFailure{false, "database is locked"}), count);
  ASSERT_FALSE(rolled_back);
  EXPECT_EQ(changed, 2);
}

}  // namespace
}  // namespace tolvenmarch::history
