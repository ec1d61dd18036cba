/*
 * Checks that the record enums and their JSON words agree in both directions, that rejected input
 * gives exact error texts, and that the committed TypeScript unions equal what the table
 * generates. The two templates at the top carry the work: one reads a JSON text into either a word
 * or an error text, the other runs an enum's word table through the conversions. The tests below
 * them pin sizes, single words and messages as literals, so a changed table shows up even when its
 * round trip still holds.
 */
#include "records/wire.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace tolvenmarch::records {
namespace {

// Folds success and failure into one string, so a test compares either with a plain literal. The
// parse result is dereferenced unchecked: pass well-formed JSON, even when the value is meant to
// be rejected.
template <class E>
std::string read_result(std::string_view text) {
  auto value = json::read<E>(json::canonical(*json::parse(text)));
  return value ? std::string(word(*value)) : value.error().text();
}

template <WireEnum E>
void expect_round_trip() {
  const auto& words = WireWords<E>::words;
  // The index is cast straight to the enum, so enumerators must count up from 0 in the same order
  // as the words.
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto value = static_cast<E>(i);
    EXPECT_EQ(word(value), words[i]);
    EXPECT_EQ(from_word<E>(words[i]), value);
    EXPECT_EQ(json::to_text(value), "\"" + std::string(words[i]) + "\"");
    EXPECT_EQ(read_result<E>(json::to_text(value)), words[i]);
    // A unit variant may also be written as a one-key map with a null value, for example
    // {"formal":null}.
    EXPECT_EQ(read_result<E>("{\"" + std::string(words[i]) + "\":null}"), words[i]);
  }
  EXPECT_EQ(from_word<E>(""), std::nullopt);
}

TEST(Wire, EveryWordReadsAndWritesAsItself) {
#define TOLVENMARCH_CHECK(Name, LIST) expect_round_trip<Name>();
  TOLVENMARCH_WIRE_ENUMS(TOLVENMARCH_CHECK)
#undef TOLVENMARCH_CHECK
  EXPECT_EQ(WireWords<Direction>::words.size(), 9u);
  EXPECT_EQ(WireWords<HelpPage>::words.size(), 8u);
  EXPECT_EQ(WireWords<Stage>::words.size(), 7u);
  EXPECT_EQ(WireWords<AiErrorKind>::words.size(), 12u);
  EXPECT_EQ(word(Direction::writing_advice), "writing_advice");
  EXPECT_EQ(word(AiErrorKind::too_long), "too_long");
}

TEST(Wire, UnknownWordsListTheEnumsWords) {
  const std::string all_directions =
      "expected one of `ja_vi`, `vi_ja`, `ja_en`, `vi_en`, `en_vi`, `en_ja`, `review_ja`, `review_vi`, "
      "`writing_advice`";
  // Matching is exact: upper case, a hyphen for the underscore and a leading space each make a
  // word unknown.
  EXPECT_EQ(read_result<Direction>(R"("JA_VI")"), "unknown variant `JA_VI`, " + all_directions);
  EXPECT_EQ(read_result<Direction>(R"("ja-vi")"), "unknown variant `ja-vi`, " + all_directions);
  EXPECT_EQ(read_result<Direction>(R"(" ja_vi")"), "unknown variant ` ja_vi`, " + all_directions);
  // Two words are joined with "or"; three or more are listed after "one of".
  EXPECT_EQ(read_result<Lang>(R"("en")"), "unknown variant `en`, expected `vi` or `ja`");
  EXPECT_EQ(read_result<TextLang>(R"("en")"), "en");
  EXPECT_EQ(read_result<Keigo>(R"("Polite")"),
            "unknown variant `Polite`, expected one of `casual`, `polite`, `formal`");
  EXPECT_EQ(read_result<Keigo>(R"({"polite":true})"), "invalid type: boolean `true`, expected unit");
  EXPECT_EQ(read_result<Lang>(R"({"vi":null,"ja":null})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_result<Lang>("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_result<Stage>("0"), "invalid type: integer `0`, expected string or map");
  EXPECT_EQ(read_result<Stage>("null"), "invalid type: unit value, expected string or map");
}

TEST(Wire, EnumsInsideRecordsAndLists) {
  std::vector<ChatApp> installed{ChatApp::teams, ChatApp::slack};
  EXPECT_EQ(json::to_text(installed), R"(["teams","slack"])");
  EXPECT_EQ(json::to_text(std::vector<ChatApp>{}), "[]");
  std::optional<Keigo> keigo;
  EXPECT_EQ(json::to_text(keigo), "null");
  keigo = Keigo::formal;
  EXPECT_EQ(json::to_text(keigo), R"("formal")");
  auto list = json::read<std::vector<TermKind>>(*json::parse(R"(["person",{"term":null}])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<TermKind>{TermKind::person, TermKind::term}));
}

TEST(Wire, ErrorKindsHaveCamelCaseDebugNames) {
  EXPECT_EQ(debug_name(AiErrorKind::not_installed), "NotInstalled");
  EXPECT_EQ(debug_name(AiErrorKind::not_logged_in), "NotLoggedIn");
  EXPECT_EQ(debug_name(AiErrorKind::cli), "Cli");
  EXPECT_EQ(debug_name(AiErrorKind::daily_limit), "DailyLimit");
  EXPECT_EQ(debug_name(AiErrorKind::too_long), "TooLong");
}

TEST(Wire, PagesUnionsMatchTheTable) {
  // Binary mode keeps line endings untranslated, since the comparison below is byte for byte.
  std::ifstream file(TEST_SOURCE_DIR "/ui/src/generated/wire.ts", std::ios::binary);
  ASSERT_TRUE(file) << "ui/src/generated/wire.ts is missing";
  std::stringstream committed;
  committed << file.rdbuf();
  EXPECT_EQ(committed.str(), wire_typescript())
      << "ui/src/generated/wire.ts is stale: run cmake --build --preset default --target wire_ts";
  EXPECT_NE(committed.str().find(
                "export const keigoWords = [\"casual\", \"polite\", \"formal\"] as const;\n"
                "export type Keigo = (typeof keigoWords)[number];\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvenmarch::records
