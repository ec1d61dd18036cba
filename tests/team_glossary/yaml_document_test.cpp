/*
 * Checks how read_documents turns YAML text into a list of Node trees, or into an error that can
 * name the problem and its place. Tests of good input walk the tree through entries and items;
 * tests of bad input compare the message. The last two hold the limits on nesting and alias
 * expansion, which keep a short text from growing into a huge tree. An ASSERT comes before a
 * result is opened, so a wrong outcome ends the test there.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "team_glossary/yaml_document.h"

namespace tolvenmarch::yaml {
namespace {

std::string nested_sequences(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(YamlDocument, ScalarsNullsAndPositions) {
  auto documents = read_documents("a: 'null'\nb: null\nc: ~\nd:\ne: \"\"\nf: [x, y]\n");
  ASSERT_TRUE(documents) << documents.error();
  ASSERT_EQ(documents->size(), 1u);
  const Node& root = documents->front();
  ASSERT_TRUE(root.is_mapping());
  ASSERT_EQ(root.entries.size(), 6u);
  EXPECT_TRUE(root.entries[0].value.is_scalar());  // quoted: a string
  EXPECT_EQ(root.entries[0].value.text, "null");
  // A plain null, a tilde and a missing value are all null, while the empty quotes in e still make
  // a string.
  EXPECT_TRUE(root.entries[1].value.is_null());
  EXPECT_TRUE(root.entries[2].value.is_null());
  EXPECT_TRUE(root.entries[3].value.is_null());
  EXPECT_TRUE(root.entries[4].value.is_scalar());
  const Node& list = root.entries[5].value;
  ASSERT_TRUE(list.is_sequence());
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[1].text, "y");
  // Marks count from zero, messages from one: y stands on the sixth line after seven characters,
  // so 5 and 7 are printed as 6 and 8.
  EXPECT_EQ(list.items[1].mark.line, 5u);
  EXPECT_EQ(list.items[1].mark.column, 7u);
  EXPECT_EQ(at(list.items[1].mark), " at line 6 column 8");
}

TEST(YamlDocument, DocumentsAreCountedAndEachHasItsOwnAnchors) {
  struct Case {
    const char* text;
    std::size_t documents;
  };
  // Text without content gives an empty list, not an error; a bare --- already opens one document.
  for (const Case& c : {Case{"", 0}, Case{"# only a comment\n", 0}, Case{"---\n", 1}, Case{"a: 1\n---\nb: 2\n", 2}}) {
    SCOPED_TRACE(c.text);
    auto documents = read_documents(c.text);
    ASSERT_TRUE(documents) << documents.error();
    EXPECT_EQ(documents->size(), c.documents);
  }
  // The anchor x ends with the first document, so the alias in the second is unknown.
  auto across = read_documents("a: &x 1\n---\nb: *x\n");
  ASSERT_FALSE(across);
  EXPECT_EQ(across.error(), "unknown anchor at line 3 column 4");
}

TEST(YamlDocument, AliasesAreCopiesOfTheirAnchors) {
  auto documents = read_documents("base: &entry {ja: 画面, vi: màn hình}\ncopy: *entry\n");
  ASSERT_TRUE(documents) << documents.error();
  const Node& copy = documents->front().entries[1].value;
  ASSERT_TRUE(copy.is_mapping());
  ASSERT_EQ(copy.entries.size(), 2u);
  EXPECT_EQ(copy.entries[1].value.text, "màn hình");
}

TEST(YamlDocument, MalformedTextFailsWithTheParsersProblemAndPlace) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      // This one made an earlier YAML library loop for ever.
      {"---\n,%--", "did not find expected node content at line 2 column 1, while parsing a block node"},
      {"terms: [a, b\n",
       "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 column 8"},
      {"key: \"open\n", "found unexpected end of stream at line 2 column 1, while scanning a quoted scalar at line 1 column 6"},
      {"\x01", "control characters are not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto documents = read_documents(c.text);
    ASSERT_FALSE(documents);
    EXPECT_EQ(documents.error(), c.error);
  }
}

TEST(YamlDocument, NestingIsLimitedAlsoThroughAliases) {
  EXPECT_TRUE(read_documents(nested_sequences(kMaxDepth)));
  // The first bracket past the limit is the one reported, so column 129 means a kMaxDepth of 128.
  auto deep = read_documents(nested_sequences(kMaxDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");

  // Each line is fine alone, but the alias puts the deep anchor under 100 more levels.
  std::string through_alias = "- &deep " + nested_sequences(100) + "\n- " + std::string(100, '[') + "*deep" +
                              std::string(100, ']') + "\n";
  // The outer list, 100 brackets and 100 copied levels make 201, past the limit.
  auto copied = read_documents(through_alias);
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().find("recursion limit exceeded"), std::string::npos) << copied.error();
}

TEST(YamlDocument, AliasExpansionIsBounded) {
  // Each level doubles the copies: nine levels of ten would make a billion nodes.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Starts at b because a is written above; level - 1 names the line before, so b is ten aliases
  // of a.
  for (char level = 'b'; level <= 'j'; ++level) {
    std::string previous(1, static_cast<char>(level - 1));
    laughs += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", std::string(1, level),
                          previous);
  }
  auto documents = read_documents(laughs);
  ASSERT_FALSE(documents);
  EXPECT_NE(documents.error().find("repetition limit exceeded at line"), std::string::npos) << documents.error();
}

}  // namespace
}  // namespace tolvenmarch::yaml
