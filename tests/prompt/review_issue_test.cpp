/*
 * Checks how the raw fields of a review issue are cleaned: make_issue trims them and empties a
 * correction that changes nothing, and normalize_mistake_kind maps words in English, Japanese and
 * Vietnamese to six fixed kinds.
 */
#include "prompt/review_issue.h"

#include <gtest/gtest.h>

namespace tolvenmarch::prompt {
namespace {

TEST(MakeIssue, TrimsAndDropsAChangeThatChangesNothing) {
  EXPECT_EQ(make_issue(" Grammar ", " 会議を参加 ", "会議に参加\n", " 助詞 "),
            (ReviewIssue{"grammar", "会議を参加", "会議に参加", "助詞"}));
  // The two texts differ only in outer spaces, so they are compared after trimming. Both become
  // empty, while the kind and the note are kept.
  EXPECT_EQ(make_issue("keigo", " お願いします", "お願いします  ", " same "),
            (ReviewIssue{"politeness", "", "", "same"}));
}

TEST(NormalizeMistakeKind, MapsEveryAcceptedWord) {
  struct Row {
    const char* word;
    const char* kind;
  };
  // Outer blanks and letter case do not matter, but inner spacing does: "word choice" is known,
  // while the same words with two spaces fall to "other", as do unknown and empty words.
  for (const Row& row : {
           Row{"grammar", "grammar"},         Row{"文法", "grammar"},         Row{"Ngữ pháp", "grammar"},
           Row{"  Keigo ", "politeness"},     Row{"敬語", "politeness"},      Row{"xưng hô", "politeness"},
           Row{"呼び方", "politeness"},        Row{"kính ngữ", "politeness"},  Row{"POLITENESS", "politeness"},
           Row{"natural", "natural"},         Row{"Naturalness", "natural"},  Row{"自然さ", "natural"},
           Row{"tự nhiên", "natural"},        Row{"spelling", "spelling"},    Row{"表記", "spelling"},
           Row{"Chính tả", "spelling"},       Row{"dấu", "spelling"},         Row{"Word Choice", "word_choice"},
           Row{"word_choice", "word_choice"}, Row{"語彙", "word_choice"},     Row{"dùng từ", "word_choice"},
           Row{"other", "other"},             Row{"style", "other"},          Row{"", "other"},
           Row{"word  choice", "other"},
       }) {
    EXPECT_EQ(normalize_mistake_kind(row.word), row.kind) << row.word;
  }
}

}  // namespace
}  // namespace tolvenmarch::prompt
