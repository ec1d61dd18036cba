/*
 * Stores messages and reviews through History, then reads the tables back with plain SQL, so the
 * tests see the rows themselves and not what History reports about them. The fixture files one
 * conversation and one thread, both with id 1, and now_ms sets the time that History stamps on
 * rows. Failures are provoked with missing parents or with triggers that abort, and the row counts
 * afterwards show that nothing of the failed call stayed behind.
 */
#include <gtest/gtest.h>

#include "history/history.h"
#include "history_fixture.h"
#include "util/clock.h"

namespace tolvenmarch::history {
namespace {

class MessagesTest : public test::HistoryTest {
 protected:
  void SetUp() override {
    // The base set-up goes first because exec needs its database. Messages need thread 1 as their
    // parent, and last_active starts at 1 so that a later touch shows.
    HistoryTest::SetUp();
    exec("INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'other', 'A', 1);"
         "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (1, 1, 't', 1, 1);");
  }
  static NewMessage sample() {
    NewMessage m;
    // first_token_ms and cached_tokens stay unset: the row test expects NULL in both columns.
    m.direction = "vi_ja";
    m.source = "xin chào";
    m.result = "こんにちは";
    m.back = "hello";
    m.model = "m1";
    m.prompt_version = 18;
    m.total_ms = 900;
    m.mine = true;
    m.input_tokens = 10;
    m.output_tokens = 5;
    return m;
  }
};

TEST_F(MessagesTest, MessageRowTakesItsFieldsAndTouchesTheThread) {
  now_ms = 1'700'000'123'456;
  auto id = history->add_message(1, sample());
  ASSERT_TRUE(id) << id.error();
  // In SQL, || with a NULL operand gives NULL, so the two columns that sample() leaves unset go
  // through ifnull. The empty verdict shows as the two bars between 5 and the time.
  EXPECT_EQ(text("SELECT direction || '|' || source || '|' || result || '|' || back || '|' || model || '|' || "
                 "prompt_version || '|' || ifnull(first_token_ms, 'NULL') || '|' || total_ms || '|' || feedback || '|' "
                 "|| mine || '|' || input_tokens || '|' || ifnull(cached_tokens, 'NULL') || '|' || output_tokens || "
                 "'|' || verdict || '|' || created_at FROM messages"),
            "vi_ja|xin chào|こんにちは|hello|m1|18|NULL|900|0|1|10|NULL|5||1700000123456");
  EXPECT_EQ(integer("SELECT last_active FROM threads WHERE id = 1"), 1'700'000'123'456);
}

TEST_F(MessagesTest, MessageAndThreadTouchAreOneTransaction) {
  auto orphan = history->add_message(77, sample());
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");

  // When the thread touch fails, the inserted row must not stay behind.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON threads BEGIN SELECT RAISE(ABORT, 'no touching'); END;");
  auto refused = history->add_message(1, sample());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no touching");
  // Zero covers both failures above: neither the orphan nor the refused message left a row.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(MessagesTest, NewThreadWithMessageIsAllOrNothing) {
  auto filed = history->add_thread_with_message(1, "fresh", sample());
  ASSERT_TRUE(filed);
  EXPECT_EQ(integer("SELECT thread_id FROM messages WHERE id = " + std::to_string(filed->message_id)), filed->thread_id);

  // creating_thread tells which step failed. Conversation 42 does not exist, so here the thread
  // insert fails; further down the thread goes in and the trigger stops the message.
  auto no_conversation = history->add_thread_with_message(42, "x", sample());
  ASSERT_FALSE(no_conversation);
  EXPECT_TRUE(no_conversation.error().creating_thread);

  exec("CREATE TRIGGER refuse BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'full'); END;");
  auto refused = history->add_thread_with_message(1, "y", sample());
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().creating_thread);
  EXPECT_EQ(refused.error().text, "full");
  // SetUp's thread and "fresh" make two; "y" was rolled back together with its message.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM threads"), 2);
}

TEST_F(MessagesTest, ReviewIssuesShareOneTimeAndRollBackTogether) {
  auto id = history->add_message(1, sample());
  ASSERT_TRUE(id);
  now_ms = 1'700'000'999'000;
  // Empty fields must be stored as '' and not as NULL: a NULL would turn the whole joined line
  // into NULL, and group_concat leaves NULLs out.
  std::vector<prompt::ReviewIssue> issues = {
      {"grammar", "a", "b", "c"}, {"natural", "", "", "d"}, {"spelling", "e", "f", ""}};
  ASSERT_TRUE(history->save_review(*id, "ja", "ok", issues));
  EXPECT_EQ(text("SELECT verdict FROM messages"), "ok");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM review_issues WHERE created_at = 1700000999000 AND lang = 'ja'"), 3);
  EXPECT_EQ(text("SELECT group_concat(kind || ':' || wrong || ':' || fix || ':' || explanation, ';') FROM "
                 "(SELECT * FROM review_issues ORDER BY id)"),
            "grammar:a:b:c;natural:::d;spelling:e:f:");

  // The trigger lets the first two issues in and aborts on the third, so there are rows to roll
  // back.
  exec("CREATE TRIGGER third BEFORE INSERT ON review_issues WHEN NEW.kind = 'other' "
       "BEGIN SELECT RAISE(ABORT, 'third failed'); END;");
  auto failed = history->save_review(*id, "vi", "bad", {{"grammar", "", "", "x"}, {"natural", "", "", "y"},
                                                        {"other", "", "", "z"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "third failed");
  EXPECT_EQ(text("SELECT verdict FROM messages"), "ok");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM review_issues"), 3);

  // An empty issue list is valid and still sets the verdict.
  ASSERT_TRUE(history->save_review(*id, "vi", "needs_work", {}));
  EXPECT_EQ(text("SELECT verdict FROM messages"), "needs_work");
}

TEST_F(MessagesTest, UsageSpanCountsMessagesAndTheOldestTime) {
  auto empty = history->usage_span();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->oldest, std::nullopt);
  EXPECT_EQ(empty->count, 0);
  now_ms = 5'000;
  ASSERT_TRUE(history->add_message(1, sample()));
  now_ms = 9'000;
  ASSERT_TRUE(history->add_message(1, sample()));
  auto span = history->usage_span();
  ASSERT_TRUE(span);
  EXPECT_EQ(span->oldest, 5'000);
  EXPECT_EQ(span->count, 2);
}

TEST_F(MessagesTest, ClockBefore1970CountsAsZero) {
  // A time before the epoch is stored as 0, not as -5.
  now_ms = -5;
  ASSERT_TRUE(history->add_message(1, sample()));
  EXPECT_EQ(integer("SELECT created_at FROM messages"), 0);
}

TEST(HistoryClock, TimesComeFromTheProgramsClock) {
  test::TempDir dir;
  clock::VirtualClock clock(-1000);
  auto opened = History::open(dir.path() / "h.db", clock);
  ASSERT_TRUE(opened) << opened.error();
  auto& history = **opened;
  auto conversation = history.conversation_for("other", "", "", "A");
  ASSERT_TRUE(conversation);
  // The thread's time is -1000 + 5000 = 4000. The conversation was filed at -1000, which was
  // stored as 0, and add_thread does not move it.
  clock.advance(std::chrono::milliseconds(5000));
  auto thread = history.add_thread(*conversation, "t");
  ASSERT_TRUE(thread);
  EXPECT_EQ((*history.thread(*thread))->last_active, 4000);
  auto db = sqlite::Database::open(dir.path() / "h.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(*sqlite::query_integer(*db, "SELECT last_active FROM conversations"), 0);
}

}  // namespace
}  // namespace tolvenmarch::history
