/*
 * Checks the functions that decode raw AT-SPI replies into states, object references, boxes and
 * roles. They work on plain values, so no accessibility bus is needed. Short, null or oddly shaped
 * replies must give false or nullopt.
 */
#include "platform/linux/atspi_replies.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvenmarch::platform::linux::atspi {
namespace {

// GetState answers two 32-bit words; states from 32 up (read-only) live in the second.
TEST(AtspiReplies, StatesAreReadFromTheirWord) {
  // A state's number selects word and bit: read-only is 43, so word 43 / 32 = 1 and bit 43 % 32 =
  // 11. The same bit in word 0 must not match, and a reply too short to hold the word counts as
  // not having the state.
  struct Case {
    std::vector<std::uint32_t> words;
    State state;
    bool held;
  };
  const Case cases[] = {
      {{1u << 1, 0}, State::active, true},
      {{1u << 12, 0}, State::focused, true},
      {{1u << 12, 0}, State::showing, false},
      {{1u << 25 | 1u << 7, 0}, State::showing, true},
      {{1u << 25 | 1u << 7, 0}, State::editable, true},
      {{0, 1u << 11}, State::read_only, true},
      {{1u << 11, 0}, State::read_only, false},  // bit 11 of the first word is another state
      {{0, 1u << 11}, State::active, false},
      {{0xffffffffu}, State::read_only, false},  // a short reply holds no second word
      {{}, State::defunct, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_state(c.words, c.state), c.held) << static_cast<unsigned>(c.state);
  }
}

TEST(AtspiReplies, NullReferencesAreNone) {
  EXPECT_EQ(object_ref(":1.7", "/org/a11y/atspi/accessible/12"), (ObjectRef{":1.7", "/org/a11y/atspi/accessible/12"}));
  // Either sign is enough for none: the null path despite a bus name, or an empty bus name despite
  // an ordinary path.
  EXPECT_EQ(object_ref(":1.7", "/org/a11y/atspi/null"), std::nullopt);
  EXPECT_EQ(object_ref("", "/org/a11y/atspi/null"), std::nullopt);
  EXPECT_EQ(object_ref("", "/org/a11y/atspi/accessible/root"), std::nullopt);
}

TEST(AtspiReplies, ExtentsAsOneStructureOrFourValues) {
  struct Case {
    const char* text;
    std::optional<Box> box;
  };
  // The first form is a tuple holding one structure, the second a flat tuple. Four signed 32-bit
  // values are needed, so one uint32 among them is refused even though the count is right.
  const Case cases[] = {
      {"((10, 20, 30, 40),)", Box{10, 20, 30, 40}},
      {"(10, -20, 30, 40)", Box{10, -20, 30, 40}},
      {"((10, 20, 30),)", std::nullopt},
      {"(10, 20, 30)", std::nullopt},
      {"(uint32 10, 20, 30, 40)", std::nullopt},
      {"('text',)", std::nullopt},
  };
  for (const auto& c : cases) {
    // With no type given, GVariant infers it from the text, and plain integers become int32. The
    // reference returned belongs to the test, hence the unref below.
    GVariant* reply = g_variant_parse(nullptr, c.text, nullptr, nullptr, nullptr);
    ASSERT_TRUE(reply) << c.text;
    EXPECT_EQ(box_of(reply), c.box) << c.text;
    g_variant_unref(reply);
  }
  EXPECT_EQ(box_of(nullptr), std::nullopt);
}

TEST(AtspiReplies, DocumentRoles) {
  for (std::uint32_t role : {82u, 92u, 93u, 94u, 95u, 96u}) EXPECT_TRUE(is_document_role(role)) << role;
  // 81, 83, 91 and 97 border the accepted values, so a range drawn one too wide would show here.
  for (std::uint32_t role : {0u, 61u, 81u, 83u, 91u, 97u}) EXPECT_FALSE(is_document_role(role)) << role;
}

}  // namespace
}  // namespace tolvenmarch::platform::linux::atspi
