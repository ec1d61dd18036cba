/*
 * Checks how Japanese text becomes ruby parts and a spaced kana line. Some tests use the system
 * IPADIC and so depend on its entries; others use an analyser that answers from a table, which
 * pins down the rules without a dictionary. Text is split into runs at white space, each run is
 * analysed into words, and the reading of each word is fitted to its kanji. Neighbouring plain
 * pieces are merged into one part, while the kana line gets its spaces from the word classes.
 */
#include "reading/japanese_reading.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace tolvenmarch::reading {
namespace {

using Parts = std::vector<ReadingPart>;

// A part without ruby holds nullopt, which is distinct from an empty reading.
ReadingPart plain(std::string text) { return {std::move(text), std::nullopt}; }
ReadingPart ruby(std::string text, std::string reading) { return {std::move(text), std::move(reading)}; }

// A missing dictionary is reported here, but the pointer is still returned, and a null one makes
// the reading plain, so the comparisons then fail too.
const Analyser* ipadic() {
  const Analyser* analyser = japanese_dictionary();
  EXPECT_NE(analyser, nullptr) << "the system IPADIC should load";
  return analyser;
}

struct DictionaryCase {
  std::string name;
  std::string text;
  Parts parts;
  std::string kana;
};

// The cases run against the installed dictionary, so a different dictionary may change the
// expected words and readings.
class WithDictionary : public ::testing::TestWithParam<DictionaryCase> {};

TEST_P(WithDictionary, GivesThePartsAndTheKanaLine) {
  const auto& c = GetParam();
  Reading reading = japanese_reading(c.text, ipadic());
  EXPECT_EQ(reading.parts, c.parts);
  EXPECT_EQ(reading.kana, c.kana);
}

// In the sentence case は and です join the word before them, and a space separates わたしは from がくせいです.
// White space in the input is kept as it is, the ideographic space included, and lies in plain
// parts.
INSTANTIATE_TEST_SUITE_P(
    Examples, WithDictionary,
    ::testing::Values(
        DictionaryCase{"sentence", "私は学生です。",
                       {ruby("私", "わたし"), plain("は"), ruby("学生", "がくせい"), plain("です。")},
                       "わたしは がくせいです。"},
        DictionaryCase{"okurigana", "食べる", {ruby("食", "た"), plain("べる")}, "たべる"},
        DictionaryCase{"kana_between_kanji", "取り引き", {ruby("取り引", "とりひ"), plain("き")}, "とりひき"},
        DictionaryCase{"katakana_word", "コーヒー", {plain("コーヒー")}, "コーヒー"},
        DictionaryCase{"latin_and_kana", "Helloテストです", {plain("Helloテストです")}, "Hello テストです"},
        DictionaryCase{"prefix_kana_head", "お茶を飲む", {plain("お"), ruby("茶", "ちゃ"), plain("を"), ruby("飲", "の"), plain("む")},
                       "おちゃを のむ"},
        DictionaryCase{"iteration_mark", "時々", {ruby("時々", "ときどき")}, "ときどき"},
        DictionaryCase{"shime_mark", "〆切", {ruby("〆切", "しめきり")}, "しめきり"},
        DictionaryCase{"small_ke_only_kanji", "三ヶ月", {ruby("三", "さん"), ruby("ヶ月", "かげつ")}, "さんかげつ"},
        DictionaryCase{"suffix_joins", "お客さん", {plain("お"), ruby("客", "きゃく"), plain("さん")}, "おきゃくさん"},
        DictionaryCase{"digits_without_reading", "123円", {plain("123"), ruby("円", "えん")}, "123えん"},
        DictionaryCase{"white_space_kept", "  私\u3000は ", {plain("  "), ruby("私", "わたし"), plain("\u3000は ")},
                       "  わたし\u3000は "},
        DictionaryCase{"empty", "", {}, ""},
        DictionaryCase{"only_white_space", "\u3000 ", {plain("\u3000 ")}, "\u3000 "}),
    [](const auto& info) { return info.param.name; });

// An analyser that answers from a table of runs.
class TableAnalyser final : public Analyser {
 public:
  // Keyed by the whole run, so a test must enter exactly the text between white space; a run that
  // is not in the table fails.
  std::map<std::string, std::vector<AnalysedWord>> runs;
  Result<std::vector<AnalysedWord>> analyse(std::string_view run) const override {
    auto found = runs.find(std::string(run));
    if (found == runs.end()) return fail("cannot analyse");
    return found->second;
  }
};

struct AlignCase {
  std::string name;
  std::string surface;
  std::string reading;  // katakana, as the dictionary gives it
  Parts parts;
};

class Alignment : public ::testing::TestWithParam<AlignCase> {};

// The feature text imitates an IPADIC row: field 7 is the base form, field 8 the reading and field
// 9 the pronunciation. Only `surface` and `reading` vary between the cases.
TEST_P(Alignment, FitsTheRubyToTheKanji) {
  const auto& c = GetParam();
  TableAnalyser analyser;
  analyser.runs[c.surface] = {{c.surface, "名詞,一般,*,*,*,*," + c.surface + "," + c.reading + "," + c.reading}};
  EXPECT_EQ(japanese_reading(c.surface, &analyser).parts, c.parts);
}

// Kana that match at the head and tail are taken off both sides, and the rest of the reading goes
// over the rest of the word. For お願い and オネガイ, お and い are taken off, leaving ねが over 願. Kana
// between kanji stay under the ruby. If る in 見る took the whole reading ル, nothing would be left
// for 見, so the whole word gets the ruby instead.
INSTANTIATE_TEST_SUITE_P(
    Rules, Alignment,
    ::testing::Values(
        AlignCase{"tail_kana", "食べる", "タベル", {ruby("食", "た"), plain("べる")}},
        AlignCase{"head_kana", "お茶", "オチャ", {plain("お"), ruby("茶", "ちゃ")}},
        AlignCase{"head_and_tail", "お願い", "オネガイ", {plain("お"), ruby("願", "ねが"), plain("い")}},
        AlignCase{"kana_between_kanji_stay", "取り引き", "トリヒキ", {ruby("取り引", "とりひ"), plain("き")}},
        AlignCase{"katakana_head_matches_hiragana", "ガス代", "ガスダイ", {plain("ガス"), ruby("代", "だい")}},
        AlignCase{"mismatched_head_gives_whole", "お茶", "ゴチャ", {ruby("お茶", "ごちゃ")}},
        AlignCase{"reading_used_up_gives_whole", "見る", "ル", {ruby("見る", "る")}},
        AlignCase{"all_kanji", "学生", "ガクセイ", {ruby("学生", "がくせい")}},
        AlignCase{"only_iteration_mark", "々", "ドキ", {ruby("々", "どき")}},
        AlignCase{"only_small_ke", "ヶ", "カ", {ruby("ヶ", "か")}},
        AlignCase{"only_shime", "〆", "シメ", {ruby("〆", "しめ")}},
        AlignCase{"long_vowel_mark_not_moved", "ラーメン屋", "ラーメンヤ", {plain("ラーメン"), ruby("屋", "や")}}),
    [](const auto& info) { return info.param.name; });

TEST(JapaneseReading, WithoutADictionaryEveryRunIsPlain) {
  Reading reading = japanese_reading(" 私は 学生 ", nullptr);
  EXPECT_EQ(reading.parts, (Parts{plain(" 私は 学生 ")}));
  EXPECT_EQ(reading.kana, " 私は 学生 ");
}

// The table has no entry for 未知, so that run keeps its text and merges with the space before it;
// the failure does not reach 学生.
TEST(JapaneseReading, ARunThatFailsStaysPlainAndTheOthersDoNot) {
  TableAnalyser analyser;
  analyser.runs["学生"] = {{"学生", "名詞,一般,*,*,*,*,学生,ガクセイ,ガクセイ"}};
  Reading reading = japanese_reading("学生 未知", &analyser);
  EXPECT_EQ(reading.parts, (Parts{ruby("学生", "がくせい"), plain(" 未知")}));
  EXPECT_EQ(reading.kana, "がくせい 未知");
}

// The row for 謎語 stops after seven fields, so there is no reading to take. Its surface goes into
// the kana line, and です follows without a space because it is an auxiliary verb.
TEST(JapaneseReading, WordsWithoutAReadingKeepTheirSurface) {
  TableAnalyser analyser;
  analyser.runs["謎語です"] = {{"謎語", "名詞,固有名詞,組織,*,*,*,*"}, {"です", "助動詞,*,*,*,特殊・デス,基本形,です,デス,デス"}};
  Reading reading = japanese_reading("謎語です", &analyser);
  EXPECT_EQ(reading.parts, (Parts{plain("謎語です")}));
  EXPECT_EQ(reading.kana, "謎語です");
}

// A prefix (接頭詞) pulls the next word to itself, so 再 and 確認 are joined. する is an independent verb
// (自立) and starts after a space, while the particle て and the dependent verb みる (非自立) join what
// comes before.
TEST(JapaneseReading, SpacingFollowsTheWordClasses) {
  TableAnalyser analyser;
  analyser.runs["再確認する"] = {{"再", "接頭詞,名詞接続,*,*,*,*,再,サイ,サイ"},
                                  {"確認", "名詞,サ変接続,*,*,*,*,確認,カクニン,カクニン"},
                                  {"する", "動詞,自立,*,*,サ変・スル,基本形,する,スル,スル"}};
  analyser.runs["見てみる"] = {{"見", "動詞,自立,*,*,一段,連用形,見る,ミ,ミ"},
                               {"て", "助詞,接続助詞,*,*,*,*,て,テ,テ"},
                               {"みる", "動詞,非自立,*,*,一段,基本形,みる,ミル,ミル"}};
  EXPECT_EQ(japanese_reading("再確認する", &analyser).kana, "さいかくにん する");
  EXPECT_EQ(japanese_reading("見てみる", &analyser).kana, "みてみる");
}

TEST(JapaneseReading, QuotedFeatureFieldsAreRead) {
  // Splitting the second row at every comma would make "a,b" two fields and put x in field 8, in
  // place of エックス.
  auto tokens = reading_parts_collect({{",", "記号,読点,*,*,*,*,\",\",\",\",\",\""}, {"x", "名詞,\"a,b\",*,*,*,*,x,エックス"}});
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_TRUE(tokens[0].joins_previous);
  EXPECT_EQ(tokens[0].reading, ",");
  EXPECT_EQ(tokens[1].reading, "えっくす") << "the quoted comma must not shift field 8";
}

// ヷ has no hiragana partner and ー is no kana letter, so both pass through unchanged. The small ヶ
// becomes ゖ here, although the alignment cases treat it as kanji when it stands in a word; the
// full-size ケ is not in that class.
TEST(JapaneseReading, KanaRules) {
  EXPECT_EQ(kana_collect("ァカヶヴーヷ"), "ぁかゖゔーヷ");
  EXPECT_TRUE(kana_matches(U'カ', U'か'));
  EXPECT_FALSE(kana_matches(U'ー', U'う'));
  EXPECT_FALSE(kana_matches(U'A', U'a'));
  EXPECT_TRUE(is_kanji_class(U'々'));
  EXPECT_TRUE(is_kanji_class(U'\u3400'));
  EXPECT_FALSE(is_kanji_class(U'ケ'));
}

TEST(JapaneseReading, AMissingDictionaryIsAnError) {
  auto loaded = load_dictionary("/nonexistent/dictionary");
  EXPECT_FALSE(loaded);
}

// The vector has its full size before the threads start and each thread writes its own element, so
// the strings need no lock. They are compared only after the joins.
TEST(JapaneseReading, TheDictionaryIsSharedBetweenThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> kana(4);
  for (std::size_t i = 0; i < kana.size(); ++i)
    threads.emplace_back([&, i] { kana[i] = japanese_reading("私は学生です。", japanese_dictionary()).kana; });
  for (auto& t : threads) t.join();
  for (const auto& line : kana) EXPECT_EQ(line, "わたしは がくせいです。");
}

// A part without a reading writes `ruby` as null and does not drop the key, so a reader finds the
// same keys in both kinds of part.
TEST(JapaneseReading, JsonFormWritesEveryKey) {
  Reading reading{{ruby("食", "た"), plain("べる")}, "たべる"};
  EXPECT_EQ(json::to_text(reading), R"({"parts":[{"text":"食","ruby":"た"},{"text":"べる","ruby":null}],"kana":"たべる"})");
}

}  // namespace
}  // namespace tolvenmarch::reading
