/*
 * Checks how single lines and whole sections of text become ReviewIssue values: a kind, two
 * wordings and an explanation. A line in no known form is kept as text under `other`, while a line
 * of nothing but markers and blanks gives no issue. The section test then relies on the same line
 * forms.
 */
#include <gtest/gtest.h>

#include "history/issue_lines.h"
#include "prompt/prompt.h"

namespace tolvenmarch::history {
namespace {

using prompt::ReviewIssue;

struct LineCase {
  const char* line;
  ReviewIssue expected;
};

TEST(IssueLines, EachLineFormReadsAsOneIssue) {
  // The number of fields decides their meaning: two are kind and explanation, three are kind and
  // both wordings, four fill everything. Equal wordings are both blanked, as in the `xin chào`
  // case, and a fifth field is dropped, so `v` is lost.
  const LineCase cases[] = {
      {"grammar || 食べれる || 食べられる || ら抜き言葉", {"grammar", "食べれる", "食べられる", "ら抜き言葉"}},
      {"- Spelling || ko || không", {"spelling", "ko", "không", ""}},
      {"・敬語 || 丁寧にしてください", {"politeness", "", "", "丁寧にしてください"}},
      {"grammar || xin chào || xin chào || same", {"grammar", "", "", "same"}},
      {"Grammar: the verb is missing", {"grammar", "", "", "the verb is missing"}},
      {"文法：助詞が違います", {"grammar", "", "", "助詞が違います"}},
      {"Note: check the tone", {"other", "", "", "Note: check the tone"}},
      {"A very long heading text: something", {"other", "", "", "A very long heading text: something"}},
      {"x || y || z || w || v", {"other", "y", "z", "w"}},
      {"*•-  word choice||a||b||c\r", {"word_choice", "a", "b", "c"}},
      {"\u3000Chính tả || x || y || dấu\u3000", {"spelling", "x", "y", "dấu"}},
      {"no separators at all", {"other", "", "", "no separators at all"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto issue = parse_issue_line(c.line);
    ASSERT_TRUE(issue);
    EXPECT_EQ(*issue, c.expected);
  }
}

TEST(IssueLines, BlankAndMarkerOnlyLinesGiveNothing) {
  for (const char* line : {"", "   ", "•••", " -*・• ", "\r", "\u3000"}) {
    EXPECT_FALSE(parse_issue_line(line)) << line;
  }
}

TEST(IssueLines, SectionIsReadLineByLineInOrder) {
  // Five lines give three issues: the empty line and the one of bullets are skipped.
  auto issues = collect_parsed_issues("grammar || a || b || c\n\n•••\nnatural || d\nplain text");
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0], (ReviewIssue{"grammar", "a", "b", "c"}));
  EXPECT_EQ(issues[1], (ReviewIssue{"natural", "", "", "d"}));
  EXPECT_EQ(issues[2], (ReviewIssue{"other", "", "", "plain text"}));
  EXPECT_EQ(collect_parsed_issues("one line").size(), 1u);
  EXPECT_TRUE(collect_parsed_issues("").empty());
}

}  // namespace
}  // namespace tolvenmarch::history
