/*
 * Checks how glossary terms are added, updated, listed and deleted directly on the history. The
 * trimmed pair of `ja` and `vi` identifies a term, and lists run from the newest creation time to
 * the oldest.
 */
#include <gtest/gtest.h>

#include "history/history.h"
#include "history_fixture.h"

namespace tolvenmarch::history {
namespace {

using test::HistoryTest;

TEST_F(HistoryTest, AddingTrimsAndAnExistingPairIsUpdatedInPlace) {
  auto first = history->upsert_term("  田中 ", "\u3000Tanaka ", " boss ", TermKind::term);
  ASSERT_TRUE(first) << first.error();
  // A later millisecond for each add makes creation time decide the order, not the id.
  now_ms = now_ms + 1;
  auto other = history->upsert_term("画面", "màn hình", "", TermKind::term);
  ASSERT_TRUE(other);
  now_ms = now_ms + 1;
  // The pair equals the first one once that was trimmed, so its row gets the new note and kind and
  // keeps its id.
  auto again = history->upsert_term("田中", "Tanaka", "Call him Tanaka-san", TermKind::person);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);

  auto terms = history->terms();
  ASSERT_TRUE(terms);
  ASSERT_EQ(terms->size(), 2u);
  EXPECT_EQ((*terms)[0].ja, "画面");  // the updated row keeps its place
  EXPECT_EQ((*terms)[1].id, *first);
  EXPECT_EQ((*terms)[1].ja, "田中");
  EXPECT_EQ((*terms)[1].vi, "Tanaka");
  EXPECT_EQ((*terms)[1].note, "Call him Tanaka-san");
  EXPECT_EQ((*terms)[1].kind, TermKind::person);
}

TEST_F(HistoryTest, SameMillisecondListsTheHigherIdFirst) {
  auto a = history->upsert_term("a", "a", "", TermKind::term);
  auto b = history->upsert_term("b", "b", "", TermKind::term);
  ASSERT_TRUE(a && b);
  auto terms = history->terms();
  ASSERT_TRUE(terms);
  // With equal times the id breaks the tie.
  EXPECT_EQ((*terms)[0].id, *b);
  EXPECT_EQ((*terms)[1].id, *a);
}

TEST_F(HistoryTest, UpdateAndDeleteOfMissingIdsAreNoErrors) {
  EXPECT_TRUE(history->update_term(99, "x", "y", ""));
  EXPECT_TRUE(history->delete_term(99));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM glossary_terms"), 0);
}

TEST_F(HistoryTest, UpdateKeepsKindAndRefusesAnotherRowsPair) {
  auto a = history->upsert_term("a", "a", "", TermKind::person);
  auto b = history->upsert_term("b", "b", "", TermKind::term);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(history->update_term(*a, " c ", "c", " n "));
  // Joined without separators: c, c, n and the unchanged kind person.
  EXPECT_EQ(text("SELECT ja || vi || note || kind FROM glossary_terms WHERE id = " + std::to_string(*a)), "ccnperson");
  // Unlike an add, an update to a pair held by another row is an error, not a merge.
  auto clash = history->update_term(*b, "c", "c", "");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), "UNIQUE constraint failed: glossary_terms.ja, glossary_terms.vi");
  ASSERT_TRUE(history->delete_term(*a));
  EXPECT_EQ(history->terms()->size(), 1u);
}

TEST_F(HistoryTest, AnyKindOtherThanPersonReadsAsTerm) {
  exec("INSERT INTO glossary_terms (ja, vi, created_at, kind) VALUES ('a', 'a', 1, 'Person'), ('b', 'b', 2, 'person')");
  auto terms = history->terms();
  ASSERT_TRUE(terms);
  // Row b is newer and comes first; 'Person' with a capital reads as term.
  EXPECT_EQ((*terms)[0].kind, TermKind::person);
  EXPECT_EQ((*terms)[1].kind, TermKind::term);
}

}  // namespace
}  // namespace tolvenmarch::history
