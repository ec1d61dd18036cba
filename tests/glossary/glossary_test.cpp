/*
 * Tests the personal glossary's add, list, update and delete on a real database, then the rule
 * that matches one entry to a text, then the choice of entries for a message. The choice joins
 * personal entries from the history with those of the team file named in the settings. People and
 * terms come back in separate lists, and the tests check their order as well as their content.
 */
#include <gtest/gtest.h>

#include "glossary/glossary.h"
#include "glossary/history_services_fixture.h"
#include "util/unicode.h"

namespace tolvenmarch::glossary {
namespace {

using records::TermKind;
using test::HistoryServicesTest;

TEST_F(HistoryServicesTest, AddRejectsAMissingSideInTheUsersLanguage) {
  struct Case {
    const char* lang;
    const char* ja;
    const char* vi;
    const char* rejection;
  };
  // The second case uses U+3000, the full-width space, which must count as blank just as ASCII
  // spaces do.
  const Case cases[] = {
      {"vi", "田中", "   ", "Cần cả tiếng Nhật và tiếng Việt"},
      {"ja", "田中", "\u3000", "日本語とベトナム語の両方が必要です"},
      {"vi", "", "Tanaka", "Cần cả tiếng Nhật và tiếng Việt"},
  };
  for (const auto& c : cases) {
    set_language(c.lang);
    auto added = glossary_add(*history, *settings, c.ja, c.vi, "", TermKind::term);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), c.rejection);
    // The table is empty, so row 1 does not exist; the missing side must be reported all the same.
    // The count after the loop shows that no rejected add left a row behind.
    auto updated = glossary_update(*history, *settings, 1, c.ja, c.vi, "");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), c.rejection);
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM glossary_terms"), 0);
}

TEST_F(HistoryServicesTest, CommandsAddListUpdateAndDelete) {
  auto id = glossary_add(*history, *settings, " 画面 ", " màn hình ", "", TermKind::term);
  ASSERT_TRUE(id) << id.error();
  auto list = glossary_list(*history);
  ASSERT_TRUE(list);
  // Compares the whole text, so the order of the keys and the trimming of both sides are checked
  // too.
  EXPECT_EQ(list->dump(), R"([{"id":)" + std::to_string(*id) + R"(,"ja":"画面","vi":"màn hình","note":"","kind":"term"}])");

  auto other = glossary_add(*history, *settings, "a", "b", "", TermKind::person);
  ASSERT_TRUE(other);
  auto clash = glossary_update(*history, *settings, *other, "画面", "màn hình", "");
  ASSERT_FALSE(clash);
  // The database's own message reaches the caller unchanged. The pair of ja and vi is what must be
  // unique, and an update is held to it as well as an add.
  EXPECT_EQ(clash.error(), "UNIQUE constraint failed: glossary_terms.ja, glossary_terms.vi");
  EXPECT_TRUE(glossary_delete(*history, *id));
  // Deleting an id that is already gone succeeds, and the other entry stays.
  EXPECT_TRUE(glossary_delete(*history, *id));
  EXPECT_EQ(glossary_list(*history)->size(), 1u);
}

// Either side is enough for a match: with "ABC" and "xyz" against "abc XYZ", ja fails on case but
// vi matches. An empty side must be skipped, because a search for an empty string succeeds in
// every text.
TEST(GlossaryMatch, JaIsExactAndViIgnoresCase) {
  const struct {
    const char* ja;
    const char* vi;
    const char* haystack;
    bool matches;
  } cases[] = {
      {"ABC", "", "abc", false},        {"ABC", "xyz", "abc XYZ", true},   {"ABC", "", "xABCx", true},
      {"", "Màn Hình", "MÀN HÌNH", true}, {"", "", "anything", false},     {"田中", "", "田中さん", true},
      {"Đức", "", "đức", false},        {"x", "Đức", "anh ĐỨC ơi", true},
  };
  for (const auto& c : cases) {
    std::string lower = unicode::to_lower(c.haystack);
    EXPECT_EQ(glossary_entry_matches(c.ja, c.vi, c.haystack, lower), c.matches) << c.ja << " / " << c.vi;
  }
}

// Gives each added entry its own time by moving the fixture's clock on 1 ms, so that "newest
// first" has one right answer. Without the step, entries added together could tie.
class SelectGlossaryTest : public HistoryServicesTest {
 protected:
  GlossarySelection select(const std::string& text, std::vector<std::string> recent = {}, const std::string& chat = "") {
    return select_glossary(services(), text, recent, chat);
  }
  void add(const char* ja, const char* vi, const char* note, TermKind kind) {
    ASSERT_TRUE(history->upsert_term(ja, vi, note, kind));
    now_ms = now_ms + 1;
  }
};

TEST_F(SelectGlossaryTest, PeopleCountInChatNameAndMessagesTermsOnlyInTheText) {
  add("田中", "Tanaka", "boss", TermKind::person);
  add("鈴木", "Suzuki", "peer", TermKind::person);
  add("画面", "màn hình", "", TermKind::term);
  add("在庫", "tồn kho", "", TermKind::term);
  // 鈴木 is found by its vi in a recent message and 田中 by its ja in the chat name. "tồn kho" is in a
  // recent message too, but it is a term and so is not chosen.
  auto chosen = select("hello", {"tồn kho is low", "ask Suzuki"}, "田中チーム");
  ASSERT_EQ(chosen.people.size(), 2u);
  EXPECT_EQ(chosen.people[0].ja, "鈴木");  // newest personal entry first
  EXPECT_EQ(chosen.people[1].ja, "田中");
  EXPECT_EQ(chosen.people[1].note, "boss");
  EXPECT_TRUE(chosen.terms.empty());

  auto in_text = select("xem MÀN HÌNH");
  ASSERT_EQ(in_text.terms.size(), 1u);
  EXPECT_EQ(in_text.terms[0].vi, "màn hình");
}

TEST_F(SelectGlossaryTest, PersonalEntriesWinOverTheTeamFile) {
  add("画面", "màn hình (riêng)", "", TermKind::term);
  add("山田", "Yamada", "", TermKind::person);
  add("山田", "Yamada-san", "", TermKind::term);
  use_team_file(
      "terms:\n"
      "  - {ja: 画面, vi: giao diện}\n"
      "  - {ja: 注文, vi: đơn hàng}\n"
      "  - {ja: 佐藤, vi: Sato, note: client, kind: person}\n");
  // Personal entries come first, newest first, then the team's. The team's 画面 is dropped although
  // its vi differs, so ja alone decides the clash. 山田 is kept twice because a term and a person do
  // not clash.
  auto chosen = select("山田さん、画面の注文を佐藤さんに");
  ASSERT_EQ(chosen.terms.size(), 3u);
  EXPECT_EQ(chosen.terms[0].ja, "山田");
  EXPECT_EQ(chosen.terms[1].vi, "màn hình (riêng)");
  EXPECT_EQ(chosen.terms[2].vi, "đơn hàng");
  ASSERT_EQ(chosen.people.size(), 2u);
  EXPECT_EQ(chosen.people[0].ja, "山田");  // the same ja as a term and as a person
  EXPECT_EQ(chosen.people[1].note, "client");
}

TEST_F(SelectGlossaryTest, BrokenTeamFileLeavesOnlyPersonalEntries) {
  add("画面", "màn hình", "", TermKind::term);
  // The entry has no vi, which makes the whole file malformed; the personal entry must still be
  // chosen.
  use_team_file("terms:\n  - {ja: 注文}\n");
  auto chosen = select("画面と注文");
  ASSERT_EQ(chosen.terms.size(), 1u);
  EXPECT_EQ(chosen.terms[0].ja, "画面");

  // The opposite failure: personal entries can no longer be read, and the team's are still used.
  exec("DROP TABLE glossary_terms");
  use_team_file("terms:\n  - {ja: 注文, vi: đơn hàng}\n");
  auto team_only = select("画面と注文");
  ASSERT_EQ(team_only.terms.size(), 1u);
  EXPECT_EQ(team_only.terms[0].ja, "注文");
}

}  // namespace
}  // namespace tolvenmarch::glossary
