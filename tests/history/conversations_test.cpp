/*
 * Checks how a chat place is matched to a conversation row, how that row's keigo and target
 * languages are stored and read, and which threads and messages are handed back. Many tests insert
 * rows with plain SQL, call a history method and compare the stored columns or the returned
 * values. Time comes from the fixture's `now_ms`, which a test moves by hand where it compares
 * timestamps.
 */
#include <gtest/gtest.h>

#include <thread>

#include "history/history.h"
#include "history_fixture.h"

namespace tolvenmarch::history {
namespace {

using test::HistoryTest;

TEST_F(HistoryTest, SameChatPlaceTwiceGivesSameRowAndMovesLastActive) {
  auto first = history->conversation_for("slack", "", "acme", "general");
  ASSERT_TRUE(first) << first.error();
  // Time moves between the two lookups, so the later value in `last_active` can only come from the
  // second one.
  now_ms = 1'700'000'005'000;
  auto second = history->conversation_for("slack", "", "acme", "general");
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM conversations"), 1);
  EXPECT_EQ(integer("SELECT last_active FROM conversations"), 1'700'000'005'000);
}

// Starts each test with a legacy row that keeps the team name in `name` and leaves `workspace`
// empty, plus a thread that belongs to it.
class TeamsTakeOver : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    exec("INSERT INTO conversations (id, app, org, workspace, name, last_active, keigo, targets, legacy) "
         "VALUES (5, 'teams', 'Contoso', '', 'Sales', 1, 'formal', 'ja=en', 1);"
         "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (9, 5, 't', 1, 1);");
  }
  // Joins the columns into one string to compare; in SQL a NULL in any of them would make the
  // whole result NULL.
  std::string row(std::int64_t id) {
    return text("SELECT app || '|' || org || '|' || workspace || '|' || name || '|' || legacy || '|' || keigo "
                "FROM conversations WHERE id = " + std::to_string(id));
  }
};

TEST_F(TeamsTakeOver, FirstChannelOfTheTeamTakesTheLegacyRowOver) {
  // No row matches this place exactly, but the legacy row's name equals the workspace asked for.
  // Row 5 is therefore rewritten from workspace '' and name Sales to workspace Sales and name
  // General, keeping its id, keigo and threads.
  auto general = history->conversation_for("teams", "Contoso", "Sales", "General");
  ASSERT_TRUE(general);
  EXPECT_EQ(*general, 5);
  EXPECT_EQ(row(5), "teams|Contoso|Sales|General|0|formal");
  EXPECT_EQ(integer("SELECT conversation_id FROM threads WHERE id = 9"), 5);
  EXPECT_EQ(integer("SELECT last_active FROM conversations WHERE id = 5"), now_ms.load());

  // The first takeover cleared the flag, so a second channel of the same team finds no legacy row
  // and gets a new one.
  auto random = history->conversation_for("teams", "Contoso", "Sales", "Random");
  ASSERT_TRUE(random);
  EXPECT_NE(*random, 5);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM conversations"), 2);
}

TEST_F(TeamsTakeOver, ExactMatchClearsTheFlagWithoutRenaming) {
  // This place equals the legacy row as it is stored, with an empty workspace and the name Sales,
  // so only the flag changes.
  auto chat = history->conversation_for("teams", "Contoso", "", "Sales");
  ASSERT_TRUE(chat);
  EXPECT_EQ(*chat, 5);
  EXPECT_EQ(row(5), "teams|Contoso||Sales|0|formal");
  // No longer legacy: a channel of the team now gets a row of its own.
  auto general = history->conversation_for("teams", "Contoso", "Sales", "General");
  ASSERT_TRUE(general);
  EXPECT_NE(*general, 5);
}

TEST_F(TeamsTakeOver, OtherAppsAndOtherOrgsNeverTakeItOver) {
  // One call differs from the legacy row in app, the other in org, so each adds a row of its own:
  // 1 + 2 = 3.
  ASSERT_TRUE(history->conversation_for("slack", "Contoso", "Sales", "General"));
  ASSERT_TRUE(history->conversation_for("teams", "Fabrikam", "Sales", "General"));
  EXPECT_EQ(row(5), "teams|Contoso||Sales|1|formal");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM conversations"), 3);
}

TEST_F(HistoryTest, FailedLookupLeavesNothingBehind) {
  // The trigger refuses updates but not inserts, so the row can still be added below and the
  // lookup fails only when it moves `last_active`.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON conversations BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  exec("INSERT INTO conversations (app, org, workspace, name, last_active) VALUES ('slack', '', 'w', 'n', 1)");
  auto found = history->conversation_for("slack", "", "w", "n");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "refused");
  EXPECT_EQ(integer("SELECT last_active FROM conversations"), 1);
}

TEST(Targets, StoredTextReadsPieceByPiece) {
  using enum TextLang;
  // Pieces are split at commas and must be exactly two known codes around one `=`. A bad piece is
  // dropped without spoiling its neighbours, blanks are not trimmed, and a repeated source
  // language takes the last target: `ja=en,ja=vi` reads as ja to vi.
  const std::pair<const char*, TargetMap> cases[] = {
      {"ja=en,vi=ja", {{ja, en}, {vi, ja}}},
      {"", {}},
      {" ja=en", {}},
      {"ja=eng", {}},
      {"jp=en", {}},
      {"ja=en=x", {}},
      {"ja=en,ja=vi", {{ja, vi}}},
      {"ja=en,,xx,vi", {{ja, en}}},
      {"en=vi,", {{en, vi}}},
  };
  for (const auto& [stored, expected] : cases) EXPECT_EQ(parse_targets(stored), expected) << stored;
  // The text is written in the fixed order vi, ja, en, whatever order the entries were given in.
  EXPECT_EQ(format_targets({{en, ja}, {ja, en}, {vi, vi}}), "vi=vi,ja=en,en=ja");
}

TEST_F(HistoryTest, PreferencesReadKeigoExactlyAndTargetsAsAMap) {
  // A capital letter or a trailing blank is enough for a stored keigo to read as none.
  exec("INSERT INTO conversations (id, app, name, last_active, keigo, targets) VALUES "
       "(1, 'other', 'A', 1, 'polite', 'ja=en'), (2, 'other', 'B', 1, 'Polite', ''), (3, 'other', 'C', 1, 'polite ', '')");
  auto a = history->conversation(1);
  // The outer result says the read worked, the inner one that the row exists; id 99 below passes
  // the first and fails the second.
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->name, "A");
  EXPECT_EQ((*a)->keigo, Keigo::polite);
  EXPECT_EQ((*a)->targets, (TargetMap{{TextLang::ja, TextLang::en}}));
  EXPECT_EQ((*history->conversation(2))->keigo, std::nullopt);
  EXPECT_EQ((*history->conversation(3))->keigo, std::nullopt);
  auto missing = history->conversation(99);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(HistoryTest, WrongColumnTypeFailsTheRead) {
  // SQLite keeps text that is no number as text even in an integer column, so 'soon' reaches the
  // reader with the wrong type.
  exec("INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'other', 'A', 1);"
       "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (1, 1, 't', 0, 'soon');");
  auto read = history->thread(1);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Invalid column type Text at index: 2, name: last_active");
  // One unreadable row fails the whole list instead of being left out.
  EXPECT_FALSE(history->recent_threads(1, 0, 8));
}

TEST_F(HistoryTest, SetTargetRewritesTheMapInItsOrder) {
  exec("INSERT INTO conversations (id, app, name, last_active, targets) VALUES (1, 'other', 'A', 1, 'vi=ja')");
  ASSERT_TRUE(history->set_target(1, TextLang::ja, TextLang::en));
  EXPECT_EQ(text("SELECT targets FROM conversations"), "vi=ja,ja=en");
  ASSERT_TRUE(history->set_target(1, TextLang::vi, TextLang::vi));
  // Changing vi replaces its entry and leaves the ja entry alone.
  EXPECT_EQ(text("SELECT targets FROM conversations"), "vi=vi,ja=en");
  // Setting a target for an unknown conversation succeeds and creates no row.
  EXPECT_TRUE(history->set_target(42, TextLang::en, TextLang::ja));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM conversations"), 1);

  ASSERT_TRUE(history->set_keigo(1, Keigo::casual));
  EXPECT_EQ(text("SELECT keigo FROM conversations"), "casual");
}

TEST_F(HistoryTest, ConcurrentTargetChangesKeepEachOther) {
  exec("INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'other', 'A', 1)");
  // Each call rewrites the whole `targets` text. Unless reading and writing it are one unit, a
  // thread could write back a map without the entry the other had just stored; many rounds make
  // such an overlap likely.
  std::thread a([&] { for (int i = 0; i < 50; ++i) ASSERT_TRUE(history->set_target(1, TextLang::vi, TextLang::ja)); });
  std::thread b([&] { for (int i = 0; i < 50; ++i) ASSERT_TRUE(history->set_target(1, TextLang::en, TextLang::vi)); });
  a.join();
  b.join();
  EXPECT_EQ(text("SELECT targets FROM conversations"), "vi=ja,en=vi");
}

TEST_F(HistoryTest, RecentThreadsHonourCutoffLimitAndArchive) {
  exec("INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'other', 'A', 1), (2, 'other', 'B', 1)");
  for (int i = 1; i <= 12; ++i) {
    // Threads t1 to t12 get `last_active` 1001 to 1012.
    exec("INSERT INTO threads (conversation_id, title, created_at, last_active) VALUES (1, 't" + std::to_string(i) +
         "', 0, " + std::to_string(1000 + i) + ")");
  }
  // Both extra threads are newer than the twelve, so they would come first if archived threads or
  // other conversations were let in.
  exec("INSERT INTO threads (conversation_id, title, created_at, last_active, archived) VALUES (1, 'hidden', 0, 5000, 1)");
  exec("INSERT INTO threads (conversation_id, title, created_at, last_active) VALUES (2, 'elsewhere', 0, 5000)");
  // The cutoff leaves t5 to t12, exactly the eight the limit allows, newest first.
  auto threads = history->recent_threads(1, 1005, 8);
  ASSERT_TRUE(threads);
  ASSERT_EQ(threads->size(), 8u);
  EXPECT_EQ(threads->front().title, "t12");
  EXPECT_EQ(threads->front().last_active, 1012);
  EXPECT_EQ(threads->back().title, "t5");  // last_active equal to the cutoff counts
  // Here the cutoff decides, not the limit: only 1011 and 1012 qualify.
  auto few = history->recent_threads(1, 1011, 8);
  ASSERT_TRUE(few);
  EXPECT_EQ(few->size(), 2u);
}

TEST_F(HistoryTest, ThreadsAreCreatedInExistingConversationsOnly) {
  auto conversation = history->conversation_for("other", "", "", "A");
  ASSERT_TRUE(conversation);
  // Moved after the conversation was made, so both of the thread's timestamps must come from
  // add_thread.
  now_ms = 1'700'000'000'777;
  auto thread = history->add_thread(*conversation, "title");
  ASSERT_TRUE(thread);
  auto row = history->thread(*thread);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->title, "title");
  EXPECT_EQ((*row)->last_active, 1'700'000'000'777);
  EXPECT_EQ(integer("SELECT created_at FROM threads"), 1'700'000'000'777);
  EXPECT_FALSE(*history->thread(*thread + 1));

  auto orphan = history->add_thread(999, "x");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
}

TEST_F(HistoryTest, ThreadContextGivesTheNewestOldestFirst) {
  exec("INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'other', 'A', 1);"
       "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES (1, 1, 't', 0, 0);");
  for (int i = 1; i <= 30; ++i) {
    // Messages 29 and 30 share a time; the id decides.
    int created = i == 30 ? 29 : i;
    exec("INSERT INTO messages (id, thread_id, direction, source, result, created_at, mine) VALUES (" +
         std::to_string(i) + ", 1, 'ja_vi', 's" + std::to_string(i) + "', 'r', " + std::to_string(created) + ", " +
         std::to_string(i % 2) + ")");
  }
  // The newest 12 of 30 are ids 19 to 30, returned in ascending order, so index 10 is s29 and
  // index 11 is s30.
  auto context = history->thread_context(1, 12);
  ASSERT_TRUE(context);
  ASSERT_EQ(context->size(), 12u);
  EXPECT_EQ(context->front().source, "s19");
  EXPECT_EQ((*context)[10].source, "s29");
  EXPECT_EQ(context->back().source, "s30");
  // Odd ids were inserted with `mine` 1: 19 is odd, 30 is even.
  EXPECT_TRUE(context->front().mine);
  EXPECT_FALSE(context->back().mine);
  // A limit above the number of messages returns them all.
  EXPECT_EQ(history->thread_context(1, 100)->size(), 30u);
  // An unknown thread gives an empty list, not an error.
  EXPECT_TRUE(history->thread_context(2, 4)->empty());
}

}  // namespace
}  // namespace tolvenmarch::history
