#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "glossary/yaml_document.h"

namespace tolvenmarch::yaml {
namespace {

std::string nested_sequences(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(YamlDocument, ScalarsNullsAndPositions) {
  auto documents = read_documents("a: 'null'\nb: null\nc: ~\nd:\ne: \"\"\nf: [x, y]\n");
  ASSERT_TRUE(documents) << documents.error();
  ASSERT_EQ(documents->size(), 1u);
  Node root = documents->front();
  ASSERT_TRUE(root.is_mapping());
  ASSERT_EQ(root.size(), 6u);
  EXPECT_EQ(root.key(0).text(), "a");
  EXPECT_TRUE(root.value(0).is_scalar());  // quoted: a string
  EXPECT_EQ(root.value(0).text(), "null");
  EXPECT_TRUE(root.value(1).is_null());
  EXPECT_TRUE(root.value(2).is_null());
  EXPECT_TRUE(root.value(3).is_null());
  EXPECT_TRUE(root.value(4).is_scalar());
  EXPECT_EQ(root.key(5).text(), "f");
  Node list = root.value(5);
  ASSERT_TRUE(list.is_sequence());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.item(0).text(), "x");
  EXPECT_EQ(list.item(1).text(), "y");
  EXPECT_EQ(list.item(1).mark().line, 5u);
  EXPECT_EQ(list.item(1).mark().column, 7u);
  EXPECT_EQ(at(list.item(1).mark()), " at line 6 column 8");
}

TEST(YamlDocument, DocumentsAreCountedAndEachHasItsOwnAnchors) {
  struct Case {
    const char* text;
    std::size_t documents;
  };
  for (const Case& c : {Case{"", 0}, Case{"# only a comment\n", 0}, Case{"---\n", 1}, Case{"a: 1\n---\nb: 2\n", 2}}) {
    SCOPED_TRACE(c.text);
    auto documents = read_documents(c.text);
    ASSERT_TRUE(documents) << documents.error();
    EXPECT_EQ(documents->size(), c.documents);
  }
  auto across = read_documents("a: &x 1\n---\nb: *x\n");
  ASSERT_FALSE(across);
  EXPECT_EQ(across.error(), "unknown anchor at line 3 column 4");
}

TEST(YamlDocument, AliasesReadAsTheirAnchors) {
  auto documents = read_documents("base: &entry {ja: 画面, vi: màn hình}\ncopy: *entry\nlist: [*entry, &n 3, *n]\n");
  ASSERT_TRUE(documents) << documents.error();
  Node copy = documents->front().value(1);
  ASSERT_TRUE(copy.is_mapping());
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy.key(1).text(), "vi");
  EXPECT_EQ(copy.value(1).text(), "màn hình");
  Node list = documents->front().value(2);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.item(0).value(0).text(), "画面");
  EXPECT_EQ(list.item(2).text(), "3");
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
  auto deep = read_documents(nested_sequences(kMaxDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");

  // Each line is fine alone, but the alias puts the deep anchor under 100 more levels.
  std::string through_alias = "- &deep " + nested_sequences(100) + "\n- " + std::string(100, '[') + "*deep" +
                              std::string(100, ']') + "\n";
  auto copied = read_documents(through_alias);
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().find("recursion limit exceeded"), std::string::npos) << copied.error();
}

TEST(YamlDocument, AliasExpansionIsBounded) {
  // Each level doubles the copies: nine levels of ten would make a billion nodes.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'j'; ++level) {
    std::string previous(1, static_cast<char>(level - 1));
    laughs += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", std::string(1, level),
                          previous);
  }
  auto documents = read_documents(laughs);
  ASSERT_FALSE(documents);
  EXPECT_NE(documents.error().find("repetition limit exceeded at line"), std::string::npos) << documents.error();
}

// Anchors whose nodes hold aliases of the anchor before: each level doubles the size written out
// while the text stays small. Sharing keeps memory small; the count written out still stops it.
std::string nested_anchors(int levels, const std::string& leaf) {
  std::string text = "l0: &l0 " + leaf + "\n";
  for (int level = 1; level <= levels; ++level) text += fmt::format("l{0}: &l{0} [*l{1}, *l{1}]\n", level, level - 1);
  return text;
}

TEST(YamlDocument, NestedAnchorsCountWhatTheyExpandTo) {
  // 2^10 copies of a 1 KiB scalar: 2 MiB written out, under the limit, read with shared nodes.
  const std::string kib(1024, 'x');
  auto shared = read_documents(nested_anchors(10, kib));
  ASSERT_TRUE(shared) << shared.error();
  Node top = shared->front().value(10);
  for (int level = 10; level > 0; --level) {
    ASSERT_EQ(top.size(), 2u);
    top = top.item(level % 2);
  }
  EXPECT_EQ(top.text(), kib);
  // Two more levels pass the byte limit; forty would be a terabyte.
  for (int levels : {12, 40}) {
    auto big = read_documents(nested_anchors(levels, kib));
    ASSERT_FALSE(big) << levels;
    EXPECT_NE(big.error().find("repetition limit exceeded at line"), std::string::npos) << big.error();
  }
  // Small scalars: the node count stops it (2^11 copies of 65 nodes).
  std::string sixty_four = "[a";
  for (int i = 1; i < 64; ++i) sixty_four += ", a";
  sixty_four += "]";
  EXPECT_TRUE(read_documents(nested_anchors(10, sixty_four)));
  auto many = read_documents(nested_anchors(11, sixty_four));
  ASSERT_FALSE(many);
  EXPECT_NE(many.error().find("repetition limit exceeded at line 12"), std::string::npos) << many.error();
}

}  // namespace
}  // namespace tolvenmarch::yaml
