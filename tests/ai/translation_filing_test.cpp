/*
 * Checks both directions between a translation request and the history database. On the way in,
 * save_translation turns a request, its answer sections and its timing into a thread and a
 * message, which the tests read back with SQL. On the way out, translation_context fills a request
 * with earlier messages, people and glossary terms before it is sent. The fixture's database is
 * shared by both, and its conversation 1 is the one that request() names. The two text helpers,
 * for shortening and for titles, are also tested alone, without a database.
 */
#include <gtest/gtest.h>

#include "ai/translation_filing.h"
#include "glossary/history_services_fixture.h"
#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::ai {
namespace {

using records::Direction;

// A test that continues a thread sets thread_id on the request itself; request() leaves it unset,
// which makes filing start a new thread.
class FilingTest : public test::HistoryServicesTest {
 protected:
  void SetUp() override {
    HistoryServicesTest::SetUp();
    // Threads refer to this row through a foreign key, so it must exist before one is added. The
    // 田中 in its name is also what the glossary test matches.
    exec("INSERT INTO conversations (id, app, name, last_active) VALUES (1, 'other', 'Sales 田中', 1)");
  }

  static records::TranslateRequest request(Direction direction, std::string text, bool user_japanese) {
    records::TranslateRequest r;
    r.direction = direction;
    r.text = std::move(text);
    r.conversation_id = 1;
    r.user_japanese = user_japanese;
    return r;
  }

  // The output token count is left unset on purpose of the first test, which expects NULL in that
  // column.
  static records::Timing timing() {
    records::Timing t;
    t.model = "model-x";
    t.prompt_version = 18;
    t.total_ms = 1200;
    t.first_token_ms = 300;
    t.tokens.input = 100;
    t.tokens.cached = 40;
    return t;
  }

  void add_message(std::int64_t thread, const std::string& direction, const std::string& source,
                   const std::string& result, bool mine = true) {
    history::NewMessage m;
    m.direction = direction;
    m.source = source;
    m.result = result;
    m.mine = mine;
    // Each message gets a later time than the one before, so the order of the thread does not hang
    // on equal times.
    now_ms = now_ms + 1;
    ASSERT_TRUE(history->add_message(thread, m));
  }

  // On failure the expectation is recorded and 0 comes back, so the test goes on instead of
  // reading a missing value.
  std::int64_t new_thread() {
    auto id = history->add_thread(1, "t");
    EXPECT_TRUE(id);
    return id.value_or(0);
  }
};

TEST_F(FilingTest, VietnameseUsersTranslationOfJapaneseStartsAThreadNamedByTheTranslation) {
  // The line break at the end must survive in the stored result, while the title is cut to the
  // first eight words.
  records::Sections sections;
  sections.translation = "Anh ơi, ngày mai chúng ta họp lúc mấy giờ vậy ạ?\n";
  sections.back_translation = "back";
  auto saved = save_translation(*history, request(Direction::ja_vi, "明日の会議は何時ですか", false), sections, timing());
  ASSERT_TRUE(saved);
  EXPECT_EQ(text("SELECT title FROM threads WHERE id = " + std::to_string(saved->thread_id)),
            "Anh ơi, ngày mai chúng ta họp lúc");
  // In SQLite, joining NULL with || makes the whole string NULL, so the unset output_tokens needs
  // ifnull to keep the other columns readable.
  EXPECT_EQ(text("SELECT direction || '|' || result || '|' || back || '|' || model || '|' || prompt_version || '|' || "
                 "first_token_ms || '|' || total_ms || '|' || mine || '|' || input_tokens || '|' || cached_tokens || "
                 "'|' || ifnull(output_tokens, 'NULL') FROM messages WHERE id = " + std::to_string(saved->message_id)),
            "ja_vi|" + sections.translation + "|back|model-x|18|300|1200|0|100|40|NULL");
}

TEST_F(FilingTest, JapaneseUsersTitleIsTheFirst20CharactersOfTheFirstLine) {
  records::Sections sections;
  // The first line has 30 characters after two spaces. The spaces are trimmed before counting, 20
  // characters stay, and the second line plays no part.
  sections.translation = "  一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十\r\n二行目";
  auto saved = save_translation(*history, request(Direction::vi_ja, "xin chào", true), sections, timing());
  ASSERT_TRUE(saved);
  EXPECT_EQ(text("SELECT title FROM threads"), "一二三四五六七八九十一二三四五六七八九十");
  EXPECT_EQ(integer("SELECT mine FROM messages"), 0);
}

// The title is taken from the side in the user's language when there is one, otherwise from the
// source: ja_en for a Vietnamese user gives the source text. A message is the user's own when it
// is a review, or when a ja_vi or vi_ja source is in the user's language; cases with English on
// either side give 0.
TEST_F(FilingTest, TitleSourceAndOwnershipFollowDirectionAndLanguage) {
  struct Case {
    Direction direction;
    bool user_japanese;
    const char* title;
    int mine;
  };
  const Case cases[] = {
      {Direction::ja_vi, true, "source text", 1},  {Direction::en_vi, false, "translated", 0},
      {Direction::vi_ja, false, "source text", 1}, {Direction::en_ja, true, "translated", 0},
      {Direction::ja_en, false, "source text", 0}, {Direction::vi_en, true, "source text", 0},
      {Direction::review_ja, false, "gợi ý", 1},   {Direction::review_ja, true, "suggested", 1},
      {Direction::review_vi, false, "suggested", 1}, {Direction::review_vi, true, "gợi ý", 1},
  };
  records::Sections sections;
  // The three answers differ, so the title alone shows which section was chosen.
  sections.translation = "translated";
  sections.suggestion = "suggested";
  sections.suggestion_vi = "gợi ý";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(records::word(c.direction)) + (c.user_japanese ? " ja" : " vi"));
    auto saved = save_translation(*history, request(c.direction, "source text", c.user_japanese), sections, timing());
    ASSERT_TRUE(saved);
    EXPECT_EQ(text("SELECT title FROM threads WHERE id = " + std::to_string(saved->thread_id)), c.title);
    EXPECT_EQ(integer("SELECT mine FROM messages WHERE id = " + std::to_string(saved->message_id)), c.mine);
  }
}

TEST_F(FilingTest, NothingIsFiledWithoutConversationAnswerOrForAdvice) {
  records::Sections blank;
  // The ideographic space U+3000 counts as blank too, so this answer is as good as empty.
  blank.translation = "  \n \u3000\n";
  EXPECT_FALSE(save_translation(*history, request(Direction::ja_vi, "x", false), blank, timing()));

  records::Sections answer;
  answer.translation = "ok";
  // Both sections are filled, so the refusal of writing_advice below can come from its direction
  // alone.
  answer.suggestion = "ok";
  auto no_conversation = request(Direction::ja_vi, "x", false);
  no_conversation.conversation_id.reset();
  EXPECT_FALSE(save_translation(*history, no_conversation, answer, timing()));
  EXPECT_FALSE(save_translation(*history, request(Direction::writing_advice, "x", false), answer, timing()));

  records::Sections review;
  // A review is judged by its suggestion: a blank one refuses the filing even though a translation
  // is present.
  review.translation = "not used";
  review.suggestion = " ";
  EXPECT_FALSE(save_translation(*history, request(Direction::review_ja, "x", false), review, timing()));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM messages"), 0);
  // Counting threads as well shows that a refused answer does not leave an empty thread behind.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM threads"), 0);
}

TEST_F(FilingTest, ReviewFilesVerdictAndIssuesAndSurvivesAFailedReviewSave) {
  records::Sections review;
  review.suggestion = "こんにちは";
  review.suggestion_vi = "xin chào";
  // The verdict is stored trimmed and in lower case, here as ok.
  review.verdict = " OK ";
  // The second line has a list marker and two parts instead of four, and still has to give an
  // issue, filed as natural.
  review.issues = "grammar || a || b || c\n- natural || d";
  auto saved = save_translation(*history, request(Direction::review_ja, "こんにちわ", false), review, timing());
  ASSERT_TRUE(saved);
  EXPECT_EQ(text("SELECT verdict || '|' || back FROM messages"), "ok|xin chào");
  EXPECT_EQ(text("SELECT group_concat(lang || ':' || kind, ',') FROM (SELECT * FROM review_issues ORDER BY id)"),
            "ja:grammar,ja:natural");

  // With the table gone, the message can still be inserted but its review cannot. The failure is
  // logged and the message is kept, because the review is an addition to it.
  exec("DROP TABLE review_issues");
  log::Capture capture;
  auto thread = new_thread();
  auto again = request(Direction::review_vi, "chào", false);
  // A request with a thread id is filed in that thread, not in a new one.
  again.thread_id = thread;
  auto kept = save_translation(*history, again, review, timing());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->thread_id, thread);
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib: could not save the review: no such table: review_issues"));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM messages WHERE id = " + std::to_string(kept->message_id)), 1);
}

TEST_F(FilingTest, FailuresAreLoggedAndLeaveNoEmptyThread) {
  records::Sections answer;
  answer.translation = "dịch";
  log::Capture capture;

  auto orphan = request(Direction::ja_vi, "x", false);
  // No conversation has the id 77, so filing already fails at the thread, before any message.
  orphan.conversation_id = 77;
  EXPECT_FALSE(save_translation(*history, orphan, answer, timing()));
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib: could not create a thread: FOREIGN KEY constraint failed"));

  // Here the thread can be created and the message is what fails. The count of 0 below proves that
  // the new thread is taken back.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  EXPECT_FALSE(save_translation(*history, request(Direction::ja_vi, "x", false), answer, timing()));
  EXPECT_TRUE(capture.contains("warning tolvenmarch_lib: could not save the translation: disk full"));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM threads"), 0);
}

TEST_F(FilingTest, ContextKeepsTheLast12MessagesWithinTheBudget) {
  auto thread = new_thread();
  // Even numbers are the user's own. Of the 13 messages m1 falls out, so the front is m2, and
  // index 1 is m3, from the other side.
  for (int i = 1; i <= 13; ++i) add_message(thread, "ja_vi", "m" + std::to_string(i), "r", i % 2 == 0);
  auto r = request(Direction::ja_vi, "text", false);
  r.thread_id = thread;
  translation_context(services(), r);
  ASSERT_EQ(r.thread.size(), 12u);
  EXPECT_EQ(r.thread.front().text, "m2");
  EXPECT_EQ(r.thread.back().text, "m13");
  EXPECT_FALSE(r.thread.front().from_other);  // m2 was the user's
  EXPECT_TRUE(r.thread[1].from_other);
  EXPECT_EQ(r.thread_id, thread);
}

TEST_F(FilingTest, LongMessagesAreShortenedAndOlderOnesDropped) {
  auto thread = new_thread();
  add_message(thread, "ja_vi", "old", "r");
  std::string thousand;
  // Different halves make the kept head and tail tell apart, and each character takes three bytes
  // in UTF-8, so a cut by bytes would show.
  for (int i = 0; i < 1000; ++i) thousand += (i < 500 ? "あ" : "い");
  for (int i = 0; i < 3; ++i) add_message(thread, "ja_vi", thousand, "r");
  auto r = request(Direction::ja_vi, "text", false);
  r.thread_id = thread;
  translation_context(services(), r);
  // Three messages shortened to 400 characters make 1200, which leaves no room for the older
  // three-character one.
  ASSERT_EQ(r.thread.size(), 3u);
  for (const auto& message : r.thread) {
    EXPECT_EQ(unicode::code_points(message.text), 400u);
    // The first 267 characters are 266 of the original and the ellipsis; the other 133 come from
    // its end.
    EXPECT_EQ(unicode::cut(message.text, 267), std::string(unicode::cut(thousand, 266)) + "…");
  }

  auto lone = new_thread();
  // For vi_ja the context text is the result, so the 5000 letters count and src does not appear.
  // The new context also replaces the three messages already in r.
  add_message(lone, "vi_ja", "src", std::string(5000, 'x'));
  r.thread_id = lone;
  translation_context(services(), r);
  ASSERT_EQ(r.thread.size(), 1u);
  EXPECT_EQ(r.thread[0].text, std::string(266, 'x') + "…" + std::string(133, 'x'));
}

// Five messages give four texts, oldest first. The review_vi message is left out, review_ja and
// en_ja give their result with outer spaces trimmed, and vi_en and ja_en give their source.
TEST_F(FilingTest, ContextTextsFollowTheDirection) {
  auto thread = new_thread();
  add_message(thread, "review_vi", "bản nháp", "bản sửa");
  add_message(thread, "review_ja", "下書き", "  修正版  ");
  add_message(thread, "en_ja", "hello", "こんにちは");
  add_message(thread, "vi_en", "chào", "hi");
  add_message(thread, "ja_en", "元気", "fine");
  auto r = request(Direction::ja_vi, "text", false);
  r.thread_id = thread;
  translation_context(services(), r);
  std::vector<std::string> texts;
  for (const auto& m : r.thread) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"修正版", "こんにちは", "chào", "元気"}));
}

TEST_F(FilingTest, VanishedThreadIsClearedAndFilingStartsANewOne) {
  auto r = request(Direction::ja_vi, "text", false);
  r.thread_id = 999;
  // Old context is set beforehand to show that it is emptied together with the thread id, not
  // merely left unfilled.
  r.thread = {{"stale", false}};
  translation_context(services(), r);
  EXPECT_FALSE(r.thread_id);
  EXPECT_TRUE(r.thread.empty());
  records::Sections answer;
  answer.translation = "dịch";
  auto saved = save_translation(*history, r, answer, timing());
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->thread_id, 999);
}

// The text holds 会議 but not 田中, so the person can be found through the conversation's name alone.
// People and other terms go into separate lists.
TEST_F(FilingTest, ContextSetsLanguageAndChoosesGlossaryWithTheChatName) {
  ASSERT_TRUE(history->upsert_term("田中", "Tanaka", "boss", records::TermKind::person));
  ASSERT_TRUE(history->upsert_term("会議", "cuộc họp", "", records::TermKind::term));
  set_language("ja");
  auto r = request(Direction::ja_vi, "明日の会議", false);
  translation_context(services(), r);
  // The request was made with false, so the value now comes from the language setting.
  EXPECT_TRUE(r.user_japanese);
  ASSERT_EQ(r.people.size(), 1u);
  EXPECT_EQ(r.people[0].note, "boss");
  ASSERT_EQ(r.glossary.size(), 1u);
  EXPECT_EQ(r.glossary[0].vi, "cuộc họp");
}

TEST(ShortenContextText, OnlyTextsOver400CharactersAreCut) {
  std::string whole;
  for (int i = 0; i < 400; ++i) whole += "あ";
  EXPECT_EQ(shorten_context_text(whole), whole);
  // One character over the limit: 401 become 266 from the start, one ellipsis and 133 from the
  // end, 400 together.
  std::string longer = std::string("始") + whole;
  std::string shortened = shorten_context_text(longer);
  EXPECT_EQ(unicode::code_points(shortened), 400u);
  EXPECT_EQ(shortened, unicode::cut(longer, 266) + "…" + unicode::cut(whole, 133));
  EXPECT_EQ(shorten_context_text(""), "");
}

// The flag picks the rule. Japanese titles use the first line left after leading blanks are
// trimmed; the others take eight words, joined by single spaces even across a line break.
TEST(ThreadTitle, EmptyTextsGetTheDefaultTitle) {
  EXPECT_EQ(thread_title(" \n ", false), "Thread mới");
  EXPECT_EQ(thread_title("\u3000\r\n ", true), "新しいスレッド");
  EXPECT_EQ(thread_title("\n二行目", true), "二行目");
  EXPECT_EQ(thread_title("  một   hai\tba\nbốn năm sáu bảy tám chín mười", false), "một hai ba bốn năm sáu bảy tám");
}

}  // namespace
}  // namespace tolvenmarch::ai
