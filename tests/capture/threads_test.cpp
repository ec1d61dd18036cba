/*
 * Checks how a captured text is matched to a thread of the conversation it came from. guess_thread
 * finds or creates the conversation for the chat place, gathers its recent threads, scores them by
 * shared trigrams, shared reference tokens and age, and picks one or none with a confidence. The
 * fixture's tests run on a history database and read the confidence from the log, since the result
 * carries only the two ids. The plain tests at the end take the steps one at a time with hand-made
 * input.
 */
#include "capture/threads.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "history/history_fixture.h"
#include "util/clock.h"
#include "util/log.h"

namespace tolvenmarch::threads {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kMinute = 60'000;

desktop::ForegroundApp slack_place(std::string name) {
  desktop::ForegroundApp app;
  app.kind = context::ChatKind::slack;
  app.name = std::move(name);
  app.workspace = "Acme";
  return app;
}

class ThreadGuessTest : public test::HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    now_ms = kNow;
  }

  // Yields the same id that guess_thread uses for this place, whichever of the two asks first. The
  // app is fixed to "slack", so this suits only places made by slack_place.
  std::int64_t conversation(const desktop::ForegroundApp& app) {
    auto id = history->conversation_for("slack", "", app.workspace.value_or(""), app.name);
    EXPECT_TRUE(id);
    return id.value_or(-1);
  }

  std::int64_t thread(std::int64_t conversation_id, std::string title, std::int64_t last_active,
                      std::vector<std::string> sources = {}, bool archived = false) {
    auto id = history->add_thread(conversation_id, title);
    EXPECT_TRUE(id);
    // Messages are dated one millisecond apart from a second before last_active, which keeps them
    // in the order given and older than the thread's last activity.
    std::int64_t at = last_active - 1000;
    for (const auto& source : sources) {
      exec("INSERT INTO messages (thread_id, direction, source, result, created_at) VALUES (" + std::to_string(*id) +
           ", 'ja_vi', '" + source + "', 'ok', " + std::to_string(at++) + ")");
    }
    // Runs last so that the age asked for replaces whatever adding the thread and its messages
    // left there.
    exec("UPDATE threads SET last_active = " + std::to_string(last_active) + (archived ? ", archived = 1" : "") +
         " WHERE id = " + std::to_string(*id));
    return *id;
  }

  ThreadGuess guess(const desktop::ForegroundApp& app, std::string_view text, bool japanese = false) {
    return guess_thread(*history, app, text, japanese, clock);
  }

  clock::VirtualClock clock{kNow};
  log::Capture logs;
};

// With no candidates at all the answer "none" is certain, hence High; a "none" reached by weighing
// threads is logged as Low.
TEST_F(ThreadGuessTest, FirstCaptureMakesTheConversationAndPicksNoThread) {
  auto result = guess(slack_place("general"), "hello there");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->conversation_id, conversation(slack_place("general")));
  EXPECT_EQ(result->thread_id, std::nullopt);
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::popup: thread guess none (High) among 0"));
}

TEST_F(ThreadGuessTest, EmptyPlaceNameFallsBackToOtherInTheInterfaceLanguage) {
  desktop::ForegroundApp teams;
  teams.kind = context::ChatKind::teams;
  // A name of nothing but spaces counts as empty.
  teams.name = "  ";
  auto vi = guess(teams, "x", false);
  auto ja = guess(teams, "x", true);
  ASSERT_TRUE(vi && ja);
  EXPECT_EQ(text("SELECT app || '|' || name FROM conversations WHERE id = " + std::to_string(vi->conversation_id)),
            "teams|Khác");
  EXPECT_EQ(text("SELECT app || '|' || name FROM conversations WHERE id = " + std::to_string(ja->conversation_id)),
            "teams|その他");
}

// Both threads are three hours old, too old for an age bonus. The shared 4521 adds 0.5 to the
// first, enough for a sure pick.
TEST_F(ThreadGuessTest, SharedReferenceWinsWithHighConfidence) {
  auto place = slack_place("support");
  auto c = conversation(place);
  auto ticket = thread(c, "deploy", kNow - 3 * 60 * kMinute, {"Ticket 4521 was reopened today"});
  thread(c, "lunch", kNow - 3 * 60 * kMinute, {"Where shall we eat"});
  auto result = guess(place, "Ticket #4521 is still failing");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->thread_id, ticket);
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::popup: thread guess " + std::to_string(ticket) + " (High) among 2"));
}

TEST_F(ThreadGuessTest, RecencyAloneGivesALowConfidencePick) {
  auto place = slack_place("random");
  auto c = conversation(place);
  thread(c, "", kNow - 5 * 60 * kMinute);
  auto recent = thread(c, "", kNow - 10 * kMinute);
  // "OK" is too short for a trigram and holds no reference, so age alone decides: ten minutes
  // earns 0.15, five hours nothing.
  auto result = guess(place, "OK");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->thread_id, recent);
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::popup: thread guess " + std::to_string(recent) + " (Low) among 2"));
}

TEST_F(ThreadGuessTest, NothingScoresAndTheNewestIsTooOld) {
  auto place = slack_place("quiet");
  auto c = conversation(place);
  // At 45 minutes the thread is past the 30 minute limit of the fallback, and its small age bonus
  // is below the score needed for a pick.
  thread(c, "alpha", kNow - 45 * kMinute, {"nothing in common"});
  auto result = guess(place, "zzzz qqqq");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->thread_id, std::nullopt);
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::popup: thread guess none (Low) among 1"));
}

TEST_F(ThreadGuessTest, ArchivedOldAndSurplusThreadsAreNoCandidates) {
  auto place = slack_place("busy");
  auto c = conversation(place);
  thread(c, "archived", kNow - kMinute, {}, true);
  // One millisecond outside the window, so the limit itself is tested and not just some old
  // thread.
  thread(c, "old", kNow - kRecentWindowMs - 1);
  auto result = guess(place, "anything");
  ASSERT_TRUE(result);
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::popup: thread guess none (High) among 0"));
  // Ten live threads, 4 to 40 hours old, yield eight candidates. None is fresh enough for the
  // fallback, so the answer is none.
  for (int i = 0; i < 10; ++i) thread(c, "t", kNow - (i + 1) * 240 * kMinute);
  guess(place, "anything");
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::popup: thread guess none (Low) among 8"));
}

TEST_F(ThreadGuessTest, UnreadableThreadsStillGiveTheConversation) {
  auto place = slack_place("broken");
  auto c = conversation(place);
  // The conversations table stays, so its id can still be found; a failed read of the threads is
  // treated like an empty list.
  exec("DROP TABLE messages; DROP TABLE threads");
  auto result = guess(place, "anything");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (Guess{c, std::nullopt}));
  EXPECT_TRUE(logs.contains("info tolvenmarch_lib::popup: thread guess none (High) among 0"));
}

TEST_F(ThreadGuessTest, NoConversationWhenTheHistoryFails) {
  // With foreign keys on, SQLite deletes a table's rows before dropping it and can refuse if other
  // rows refer to them, so they are switched off first.
  exec("PRAGMA foreign_keys = OFF; DROP TABLE conversations");
  EXPECT_EQ(guess(slack_place("gone"), "anything"), std::nullopt);
  auto lines = logs.lines();
  bool warned = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("warning tolvenmarch_lib::popup: history unavailable: ");
  });
  EXPECT_TRUE(warned);
}

TEST_F(ThreadGuessTest, CandidateTextsJoinTitleAndTheLastFourMessages) {
  auto c = conversation(slack_place("log"));
  auto t = thread(c, "Title", kNow, {"m1", "m2", "m3", "m4", "m5"});
  // Thread 999 does not exist. It stays in the list with its title as its whole text, and its id
  // and time pass through.
  auto candidates = candidate_texts(*history, {{t, "Title", kNow}, {999, "Gone", 5}});
  ASSERT_EQ(candidates.size(), 2u);
  // m1 falls out as the fifth newest. The rest run oldest first, each source followed by its
  // result, which the fixture always stores as "ok".
  EXPECT_EQ(candidates[0].text, "Title\nm2\nok\nm3\nok\nm4\nok\nm5\nok");
  EXPECT_EQ(candidates[1].text, "Gone");
  EXPECT_EQ(candidates[1].thread_id, 999);
  EXPECT_EQ(candidates[1].last_active, 5);
}

// Spaces and punctuation are removed before the windows are cut, so "Hello, World" is read as
// "helloworld" and gives "low" and "owo" across the gap. Fewer than three characters left give an
// empty set.
TEST(TrigramSet, WindowsRunOverFoldedLettersAndDigits) {
  EXPECT_EQ(trigram_set("Hello, World"), (StringSet{"hel", "ell", "llo", "low", "owo", "wor", "orl", "rld"}));
  EXPECT_EQ(trigram_set("ÄBC"), (StringSet{"äbc"}));
  EXPECT_EQ(trigram_set("会議の資料"), (StringSet{"会議の", "議の資", "の資料"}));
  EXPECT_EQ(trigram_set("１２３"), (StringSet{"１２３"}));
  // U+0130 lower-cases to two characters.
  EXPECT_EQ(trigram_set("\u0130ab"), (StringSet{"i\u0307a", "\u0307ab"}));
  EXPECT_TRUE(trigram_set("OK").empty());
  EXPECT_TRUE(trigram_set("a-b").empty());
}

// The rows fit a floor of three digits to a piece: "abc-12" has two and is dropped, while "12-3"
// has three once its outer hyphens are trimmed. Letter case is kept.
TEST(ReferenceTokens, KeepsTicketLikePieces) {
  struct Case {
    std::string text;
    StringSet expected;
  };
  const Case cases[] = {
      {"Ticket #4521 is still failing", {"4521"}},
      {"see ABC-1234, then abc-12", {"ABC-1234"}},
      {"--12-3--", {"12-3"}},
      {"#12 ##123", {"123"}},
      {"a1b2c3", {"a1b2c3"}},
      {"チケット4521。", {"4521"}},
      {"no numbers here", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(reference_tokens(c.text), c.expected) << c.text;
}

TEST(ScoreCandidates, SimilarityReferenceAndAgeBonuses) {
  std::vector<Candidate> candidates{
      {"the release notes", 1, kNow + 60 * kMinute},  // in the future: fresh
      {"release 4521", 2, kNow - 31 * kMinute},       // recent
      {"nothing", 3, kNow - 121 * kMinute},
      {"x", 4, kNow - 30 * kMinute},                  // exactly 30 minutes: fresh
  };
  auto text = "release #4521";
  auto scored = score_candidates(candidates, trigram_set(text), reference_tokens(text), kNow);
  ASSERT_EQ(scored.size(), 4u);
  // "release4521" has nine trigrams. The first candidate shares the five of "release", giving 5/9
  // + 0.15, about 0.71; the second shares all nine, plus 0.5 for the reference and 0.05 for age,
  // giving 1.55. Results keep the order of the input and are not sorted.
  double q = static_cast<double>(trigram_set(text).size());
  EXPECT_DOUBLE_EQ(scored[0].score, 5 / q + 0.15);
  EXPECT_DOUBLE_EQ(scored[1].score, 1.0 + 0.5 + 0.05);
  EXPECT_DOUBLE_EQ(scored[2].score, 0);
  EXPECT_DOUBLE_EQ(scored[3].score, 0.15);
  EXPECT_EQ(scored[2].candidate.thread_id, 3);
}

// High needs both a strong best score and a clear lead over the second, which counts as 0 when
// absent: 0.35 against 0.2 is sure, 0.40 against 0.32 is not. A best score of 0.12 is still
// picked, with Low; at 0.11 only the age fallback is left. Ties differ: equal scores keep the
// first entry, equal times in the fallback take the last.
TEST(ChooseThread, ThresholdsAndFallback) {
  auto entry = [](double score, std::int64_t id, std::int64_t last_active) {
    return ScoredCandidate{score, Candidate{"", id, last_active}};
  };
  struct Case {
    const char* what;
    std::vector<ScoredCandidate> scored;
    Pick expected;
  };
  const Case cases[] = {
      {"one candidate at 0.36 leads the absent second", {entry(0.36, 1, 0)}, {1, Confidence::High}},
      {"lead 0.08 is too small", {entry(0.32, 1, 0), entry(0.40, 2, 0)}, {2, Confidence::Low}},
      {"best exactly at the sure score", {entry(0.35, 1, 0), entry(0.2, 2, 0)}, {1, Confidence::High}},
      {"weak pick", {entry(0.12, 1, 0), entry(0.0, 2, 0)}, {1, Confidence::Low}},
      {"equal scores keep the newest first", {entry(0.5, 1, 0), entry(0.5, 2, 0)}, {1, Confidence::Low}},
      {"fallback to the newest within 30 minutes",
       {entry(0.1, 1, kNow - 40 * kMinute), entry(0.0, 2, kNow - 30 * kMinute)}, {2, Confidence::Low}},
      {"fallback takes the last of equal times",
       {entry(0.0, 1, kNow - kMinute), entry(0.0, 2, kNow - kMinute)}, {2, Confidence::Low}},
      {"fallback too old", {entry(0.11, 1, kNow - 31 * kMinute)}, {std::nullopt, Confidence::Low}},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_thread(c.scored, kNow), c.expected) << c.what;
}

}  // namespace
}  // namespace tolvenmarch::threads
