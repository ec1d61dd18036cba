/*
 * Checks how a model's tagged answer, complete or still streaming, is split into Sections.
 * parse_tagged_output runs on fixed texts, on prefixes of answers and on random mixes of marker
 * pieces, the last compared with a separate reference parser. append_and_parse takes one delta
 * after another into a buffer the caller keeps, and returns the sections of everything received so
 * far. carries_answer_tags decides whether a text holds a marker that suits the request's
 * direction. The small builders fill the named fields and leave the rest empty, so comparing whole
 * Sections also catches text that leaked into another section.
 */
#include "provider/stream_parser.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tagged_output_reference.h"

namespace tolvenmarch::records {
// googletest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of Sections and not in that of the parser.
void PrintTo(const Sections& s, std::ostream* os) {
  *os << "{";
  // Each entry of kTags pairs a tag name with a pointer to the member it fills, so a tag added to
  // the table is printed without a change here.
  for (const auto& [name, field] : provider::stream_parser::kTags) *os << " " << name << "=\"" << s.*field << "\"";
  *os << " }";
}
}  // namespace tolvenmarch::records

namespace tolvenmarch::provider::stream_parser {
namespace {

// One row of the parameterised test. The whole of expected is compared, so a section the row does
// not set must come out empty.
struct Case {
  const char* what;
  std::string text;
  Sections expected;
};

// Also the expected value for untagged text, which the parser reports as the translation.
Sections translation(std::string text) {
  Sections s;
  s.translation = std::move(text);
  return s;
}

// Without this overload googletest would fall back to dumping the bytes of the struct when it
// prints the parameter.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ParseTaggedOutput : public ::testing::TestWithParam<Case> {};

// Runs once for each row below. Printing c.what names the failing row in words, since the
// generated test names only carry an index.
TEST_P(ParseTaggedOutput, GivesSections) {
  const Case& c = GetParam();
  EXPECT_EQ(parse_tagged_output(c.text), c.expected) << c.what;
}

// Covers both halves of a translation request; a test whose answer has not reached the back
// translation yet uses translation() instead.
Sections translation_answer(std::string translation, std::string back) {
  Sections s;
  s.translation = std::move(translation);
  s.back_translation = std::move(back);
  return s;
}

// All four arguments are strings, so swapped ones still compile: the order is verdict, suggestion,
// suggestion_vi, issues. An empty string stands for a section that has not arrived.
Sections review(std::string verdict, std::string suggestion, std::string suggestion_vi, std::string issues) {
  Sections s;
  s.verdict = std::move(verdict);
  s.suggestion = std::move(suggestion);
  s.suggestion_vi = std::move(suggestion_vi);
  s.issues = std::move(issues);
  return s;
}

// The rows on a lone < show the streaming rule. In "<translation>a < b and c" no > follows the
// last <, so it could begin a marker: the text is cut there and trimmed to "a". In "<translation>a
// < b > c" a > has arrived, so the same bracket is ordinary text and all of "a < b > c" shows. In
// untagged text the cut needs a real beginning of a marker: "x <" gives "x", while "x < y and <br"
// is kept whole because <br begins none.
INSTANTIATE_TEST_SUITE_P(
    Answers, ParseTaggedOutput,
    ::testing::Values(
        Case{"empty text", "", {}},
        Case{"white space only", " \n\t\u3000", {}},
        Case{"plain text becomes the trimmed translation", "  Xin chào anh.\n", translation("Xin chào anh.")},
        Case{"a first tag still arriving shows nothing", "  \n<transl", {}},
        Case{"a lone < shows nothing", "<", {}},
        Case{"complete translation answer",
             "<translation>お疲れ様です。</translation>\n<back_translation>Chào anh.</back_translation>",
             translation_answer("お疲れ様です。", "Chào anh.")},
        Case{"open section shows its words", "<translation> Xin chào anh", translation("Xin chào anh")},
        Case{"partly received closing marker is cut", "<translation>Xin chào</tra", translation("Xin chào")},
        Case{"partly received closing marker right after the slash", "<translation>Xin chào </",
             translation("Xin chào")},
        Case{"a < inside an open section hides the rest until it closes", "<translation>a < b and c",
             translation("a")},
        Case{"a < followed later by > stays inside an open section", "<translation>a < b > c",
             translation("a < b > c")},
        Case{"a closed section keeps other markers as written",
             "<translation>x <notes>n</notes> y</translation>",
             [] {
               // The inner pair is read twice: it stays as written in the translation around it,
               // and its content also fills notes.
               Sections s = translation("x <notes>n</notes> y");
               s.notes = "n";
               return s;
             }()},
        Case{"only the first of two blocks counts", "<translation>first</translation><translation>second</translation>",
             translation("first")},
        Case{"text outside tags is ignored once a section has content", "Sure! <translation>Chào</translation> Bye",
             translation("Chào")},
        Case{"attributes are not a marker", "<translation lang=\"vi\">Chào</translation>",
             Sections{}},
        Case{"upper case is not a marker; untagged text not starting with < is the translation",
             "Here: <TRANSLATION>Chào</TRANSLATION>", translation("Here: <TRANSLATION>Chào</TRANSLATION>")},
        Case{"a word then an empty opening marker: nothing until its text comes", "Okay <translation>", {}},
        Case{"words then part of an opening marker: the words alone", "Here you go: <transl", translation("Here you go:")},
        Case{"untagged text ending in a lone <, which may start a marker", "x <", translation("x")},
        Case{"untagged text whose last < starts no marker keeps it", "x < y and <br", translation("x < y and <br")},
        Case{"an empty section and nothing else", "<translation></translation>", {}},
        Case{"an empty section after plain words: whole text", "Hi <translation> </translation>",
             translation("Hi <translation> </translation>")},
        Case{"suggestion and suggestion_vi stay apart",
             "<verdict>suggest</verdict>\n<suggestion>明日送ります。</suggestion>\n"
             "<suggestion_vi>Ngày mai tôi gửi.</suggestion_vi>\n<issues>grammar || a || b || c</issues>",
             review("suggest", "明日送ります。", "Ngày mai tôi gửi.", "grammar || a || b || c")},
        Case{"suggestion_vi alone does not fill suggestion", "<suggestion_vi>Chào</suggestion_vi>",
             [] {
               // The name suggestion is the beginning of suggestion_vi, so a match on the bare
               // name without the closing > would fill the wrong section here.
               Sections s;
               s.suggestion_vi = "Chào";
               return s;
             }()},
        Case{"streaming review: suggestion open while suggestion_vi partly arrived",
             "<verdict>ok</verdict><suggestion>はい</suggestion><suggestion_",
             review("ok", "はい", "", "")},
        Case{"advice lines", "<advice>\nTitle || Advice || Example\n</advice>",
             [] {
               // The line breaks just inside the markers are trimmed; the || separators are left
               // for a later reader and do not split the section.
               Sections s;
               s.advice = "Title || Advice || Example";
               return s;
             }()},
        Case{"a tag named in a sentence is plain text", "The <translation> above keeps the original line breaks.",
             translation("The <translation> above keeps the original line breaks.")},
        Case{"a preamble naming the tag, then the element",
             "I'll put the result in <translation> tags.\n<translation>Cuộc họp được dời</translation>",
             translation("Cuộc họp được dời")},
        Case{"a preamble naming the tag, then the element still streaming",
             "I'll put the result in <translation> tags.\n<translation>Cuộc họp", translation("Cuộc họp")},
        Case{"a line that starts with the tag's name, then the element",
             "<translation> tags come next.\n<translation>Cuộc họp</translation>", translation("Cuộc họp")},
        Case{"a note naming the tag after the answer", "<translation>Chào</translation>\nThe <translation> above is short.",
             translation("Chào")},
        Case{"a tag named inside an open section stays in its text and opens nothing",
             "<translation>Giữ <notes> như cũ", translation("Giữ <notes> như cũ")},
        Case{"an indented element streams", "\t <translation>Chào", translation("Chào")},
        Case{"an element right after a closing marker on the same line streams",
             "<translation>Chào</translation> <back_translation>こんに", translation_answer("Chào", "こんに")},
        Case{"a review's verdict named before its element",
             "Tôi đặt <verdict> là suggest.\n<verdict>suggest</verdict>\n<suggestion>はい</suggestion>",
             review("suggest", "はい", "", "")},
        Case{"Unicode white space around content is trimmed", "<notes>\u3000note\u00a0</notes>",
             [] {
               // U+3000 takes three bytes in UTF-8 and U+00A0 two, so trimming has to recognise
               // whole characters and not single bytes.
               Sections s;
               s.notes = "note";
               return s;
             }()}));

// The deltas are cut in the middle of a marker and in the middle of a word, so a parser that
// looked at each delta alone would miss the opening marker.
TEST(AppendAndParse, GrowsTheBufferAndParsesItWhole) {
  std::string buffer;
  // "<transl" could still become an opening marker, so it must not flash up as plain text.
  EXPECT_EQ(append_and_parse(buffer, "<transl"), Sections{});
  EXPECT_EQ(append_and_parse(buffer, "ation>Xin"), translation("Xin"));
  // One delta may end a section and open the next: the closed translation stays while the back
  // translation starts to fill.
  EXPECT_EQ(append_and_parse(buffer, " chào</translation><back_translation>こん"),
            translation_answer("Xin chào", "こん"));
  EXPECT_EQ(append_and_parse(buffer, "にちは</back_translation>"), translation_answer("Xin chào", "こんにちは"));
  // The buffer keeps the raw text with its markers, since the next call has to read them again;
  // parsing neither trims nor consumes it.
  EXPECT_EQ(buffer, "<translation>Xin chào</translation><back_translation>こんにちは</back_translation>");
}

// Every prefix of an answer, fed one whole character at a time, parses without surprises: a
// section's text only grows, and no marker fragment ever shows up in it.
TEST(AppendAndParse, PrefixesOnlyGrowAndNeverShowMarkerFragments) {
  // None of the four texts holds a < of its own, so a < found in a section can only be a piece of
  // a marker. suggestion stands before suggestion_vi, so the stream passes through the point where
  // the two names look the same.
  const std::string answer =
      "<verdict>suggest</verdict>\n<suggestion>よろしくお願いいたします。</suggestion>\n"
      "<suggestion_vi>Mong anh giúp đỡ.</suggestion_vi>\n<issues>politeness || お願い || お願いいたします || lịch sự hơn</issues>";
  std::string buffer;
  Sections previous;
  // A byte offset into answer, moved on by whole characters only.
  std::size_t at = 0;
  while (at < answer.size()) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. For よ, which is E3 82 88, len grows
    // from 1 to 3, so no delta ends inside a character.
    std::size_t len = 1;
    while (at + len < answer.size() && (static_cast<unsigned char>(answer[at + len]) & 0xC0) == 0x80) ++len;
    Sections now = append_and_parse(buffer, std::string_view(answer).substr(at, len));
    at += len;
    // These are the sections this answer fills; the translation has its own check below.
    for (auto field : {&Sections::verdict, &Sections::suggestion, &Sections::suggestion_vi, &Sections::issues}) {
      EXPECT_EQ((now.*field).find('<'), std::string::npos) << now.*field;
      // previous starts out empty, and every string starts with an empty one, so the first round
      // passes without a special case.
      EXPECT_TRUE((now.*field).starts_with(previous.*field)) << previous.*field << " -> " << now.*field;
    }
    // The translation is where untagged text goes. A prefix such as "<verd" must not land there
    // while its marker is incomplete.
    EXPECT_EQ(now.translation, "");
    previous = now;
  }
  // After the last round previous holds the sections of the complete answer, so growth that
  // stopped short would show here.
  EXPECT_EQ(previous, review("suggest", "よろしくお願いいたします。", "Mong anh giúp đỡ.",
                             "politeness || お願い || お願いいたします || lịch sự hơn"));
}

// The byte lengths at which `text` can be cut between whole characters, from 0 to its size.
std::vector<std::size_t> character_cuts(std::string_view text) {
  // For "aé", one byte and then two, the result is 0, 1, 3. An empty text gives the single cut 0.
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    // The comparison with the size comes first, because text[at] must not be read one past the
    // end. The end is a cut as well, so the last prefix is the whole text.
    if (at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) cuts.push_back(at);
  }
  return cuts;
}

// One element of an answer as a model may write it: what stands before its opening marker, the tag,
// its text, and what follows its closing marker.
struct Shape {
  // Names the shape in the trace of a failure; it takes no part in the parsing.
  const char* what;
  std::string before;
  // The bare name without brackets. It has to be one that kTags knows, because field_of looks it
  // up.
  std::string_view tag;
  std::string element;
  // Only used for the complete answer. The default line break ends the line after the closing
  // marker; some shapes put a fence, a wrapping tag or further sections there.
  std::string after = "\n";
};

// Returns a pointer to member, so the caller can read the section from any Sections by tag name.
// The search result is dereferenced directly: the name must be in kTags.
std::string Sections::*field_of(std::string_view name) {
  return std::find_if(kTags.begin(), kTags.end(), [name](const Tag& t) { return t.name == name; })->field;
}

// The answer streamed one character at a time shows the element's own text and nothing else: no
// marker, no part of one, none of the words before it; its first words as soon as they come, the
// text only growing until the closing marker; the whole text at the end, and also when the answer
// is cut off before its closing marker.
TEST(AppendAndParse, AnElementShowsItsOwnTextWhateverStandsBeforeItsTag) {
  const std::string words = "Xin chào anh, em đã sửa lỗi đăng nhập rồi ạ.";
  // A finished first section for the shapes that test a later one; what follows it must not be
  // taken for part of the translation.
  const std::string closed = "<translation>Xin chào anh</translation>";
  // The shapes vary one thing at a time: the words before the marker, the white space, the text
  // itself, or the section. Some elements hold a marker or brackets of their own, which must come
  // through unchanged.
  const std::vector<Shape> shapes = {
      {"the tag alone", "", "translation", words},
      {"a few words before the tag", "Here you go: ", "translation", words},
      {"words without a colon before the tag", "Sure, here it is ", "translation", words},
      {"a bold label", "**Translation:** ", "translation", words},
      {"a list mark", "- ", "translation", words},
      {"a quote mark", "> ", "translation", words},
      {"a fence on the same line", "```", "translation", words, "```\n"},
      {"a fence on the line before", "```xml\n", "translation", words, "\n```"},
      {"a wrapping tag of the model's own", "<answer>", "translation", words, "</answer>"},
      {"the model's thinking first", "<thinking>Người dùng muốn một câu lịch sự.</thinking>", "translation", words},
      {"the model's thinking on lines before", "<thinking>\nLet me think.\n</thinking>\n", "translation", words},
      {"a byte order mark", "\ufeff", "translation", words},
      {"a no-break space", "\u00a0", "translation", words},
      {"an ideographic space", "\u3000", "translation", words},
      {"a Japanese label", "翻訳：", "translation", words},
      {"several lines after a few words", "Here you go: ", "translation", "Dòng 1\nDòng 2\n\nDòng 4"},
      {"a translation that names its own tag", "", "translation", "Hãy bọc kết quả bằng thẻ <translation> nhé."},
      {"a translation that names its own tag after a few words", "Đây: ", "translation",
       "Hãy bọc kết quả bằng thẻ <translation> nhé."},
      {"a translation holding a < of its own", "Here you go: ", "translation", "a < b và c > d"},
      {"a back translation after a comma", closed + ", ", "back_translation", "こんにちは"},
      {"a back translation after a label on the same line", closed + " Back: ", "back_translation", "こんにちは"},
      {"a back translation after a label on its own line", closed + "\nBack: ", "back_translation", "こんにちは"},
      {"a review's suggestion after a label", "<verdict>suggest</verdict>\nSuggestion: ", "suggestion",
       "明日、資料をお送りいたします。",
       "\n<suggestion_vi>Ngày mai tôi gửi.</suggestion_vi>\n<issues>politeness || a || b || c</issues>"},
      {"a review's suggestion after a bold label", "<verdict>suggest</verdict>\n**Suggestion:** ", "suggestion",
       "明日、資料をお送りいたします。"},
      {"writing advice after a few words", "Here you go: ", "advice", "Title || Advice || Example"},
  };
  for (const Shape& shape : shapes) {
    const std::string opening = "<" + std::string(shape.tag) + ">";
    const std::string head = shape.before + opening;
    const std::string whole = head + shape.element + "</" + std::string(shape.tag) + ">" + shape.after;
    // The same answer stopped before its closing marker, as when a stream breaks off; it must show
    // the same text as the closed one.
    const std::string cut = head + shape.element;
    // Parses each prefix from scratch and picks the one section under test, so other sections in
    // the answer do not disturb the comparison.
    auto shown = [&shape](std::string_view text) { return parse_tagged_output(text).*field_of(shape.tag); };
    // The byte offset of the element's first visible character. With the tag alone the marker
    // takes 13 bytes, so first_word is 13, and a prefix of 14 bytes or more has to show something.
    const std::size_t first_word = head.size() + shape.element.find_first_not_of(" \n");
    for (const std::string& answer : {whole, cut}) {
      SCOPED_TRACE(std::string(shape.what) + ": " + answer);
      std::string before;
      for (std::size_t at : character_cuts(answer)) {
        const std::string now = shown(std::string_view(answer).substr(0, at));
        // Until the opening marker is complete, the words before it may still count as an untagged
        // translation. Only a bracket is ruled out here, since it would be a piece of a marker.
        if (at < head.size()) {
          EXPECT_EQ(now.find('<'), std::string::npos) << "at " << at << ": " << now;
          continue;
        }
        // What shows must be a beginning of the element. This holds after the closing marker too,
        // where neither the marker nor the text behind it may be added.
        EXPECT_TRUE(shape.element.starts_with(now)) << "at " << at << ": " << now;
        // Text already shown must not be taken back or changed by a later character.
        EXPECT_TRUE(now.starts_with(before)) << "at " << at << ": " << before << " -> " << now;
        // The cuts fall between whole characters, so a cut beyond first_word has the complete
        // first character before it.
        if (at > first_word) {
          EXPECT_FALSE(now.empty()) << "at " << at;
        }
        before = now;
      }
      // The prefix checks would accept a text that stops growing too early; this one demands the
      // full element, closed or not.
      EXPECT_EQ(shown(answer), shape.element);
    }
  }
}

// The example of a chatty model, delta by delta as the vendor sent it.
TEST(AppendAndParse, WordsBeforeTheTagNeverShowWhileTheAnswerStreams) {
  std::string buffer;
  // The words, the marker and the first text arrive together, and only what follows the marker
  // shows.
  EXPECT_EQ(append_and_parse(buffer, "Here you go: <translation>Xin chào anh,"), translation("Xin chào anh,"));
  EXPECT_EQ(append_and_parse(buffer, " em đã sửa lỗi"), translation("Xin chào anh, em đã sửa lỗi"));
  EXPECT_EQ(append_and_parse(buffer, " đăng nhập rồi ạ.</translation>\n"),
            translation("Xin chào anh, em đã sửa lỗi đăng nhập rồi ạ."));
  // The line break between the two elements arrived with the previous delta and belongs to neither
  // section.
  EXPECT_EQ(append_and_parse(buffer, "<back_translation>こんにちは"),
            translation_answer("Xin chào anh, em đã sửa lỗi đăng nhập rồi ạ.", "こんにちは"));
}

// Where a tag after a few words may still be a tag named in a sentence, the text that follows it
// shows; what comes next settles it: its closing marker, a line break, or a sentence going on right
// after the marker.
TEST(ParseTaggedOutput, ATagAfterAFewWordsSettlesWhenTheLineGoesOn) {
  // Each step is a complete text parsed on its own, not a delta added to the step before.
  struct Step {
    std::string text;
    Sections shown;
  };
  // The colon decides between two otherwise similar rows. After "Sure " a line break in the open
  // element turns the whole text back into plain words, while after "Here you go: " the element
  // keeps both lines. A closing marker settles it for the element even without a colon. Where a
  // sentence goes on after the marker, a real element later in the text still wins.
  const std::vector<Step> steps = {
      {"Sure <translation>", {}},
      {"Sure <translation>Xin", translation("Xin")},
      {"Sure <translation>Xin chào</translation>", translation("Xin chào")},
      {"Sure <translation>Xin chào\nanh", translation("Sure <translation>Xin chào\nanh")},
      {"I'll put the result in <translation>", {}},
      {"I'll put the result in <translation> tags.", translation("I'll put the result in <translation> tags.")},
      {"I'll put the result in <translation>` left empty.", translation("I'll put the result in <translation>` left empty.")},
      {"I'll put the result in <translation> tags. <translation>Cuộc", translation("Cuộc")},
      {"Here you go: <translation>Xin chào\nanh", translation("Xin chào\nanh")},
  };
  for (const Step& step : steps) EXPECT_EQ(parse_tagged_output(step.text), step.shown) << step.text;
}

// Whether a message carries the answer's tags depends on what the request asks for: a translation's
// tags, a review's or writing advice's; a marker still arriving, another kind's tag or a tag's name in
// plain words does not count.
TEST(CarriesAnswerTags, TheTagsOfTheRequestsKind) {
  using records::Direction;
  // Hides the Case of the parameterised test inside this function; the two have nothing in common.
  struct Case {
    const char* text;
    Direction direction;
    bool carries;
  };
  // A complete opening marker is enough, even with no text behind it, as the "<issues>" row shows.
  // A marker of another kind does not count: a translation element under review_vi gives false.
  const std::vector<Case> cases = {
      {"<translation>Xin", Direction::ja_vi, true},
      {"<back_translation>こんにちは</back_translation>", Direction::vi_ja, true},
      {"Tôi sẽ xem bảng thuật ngữ trước.", Direction::ja_vi, false},
      {"<transl", Direction::ja_vi, false},
      {"the translation tag comes next", Direction::en_ja, false},
      {"<suggestion>よろしく", Direction::ja_vi, false},
      {"<verdict>ok</verdict>", Direction::review_ja, true},
      {"<issues>", Direction::review_vi, true},
      {"<translation>Xin chào</translation>", Direction::review_vi, false},
      {"<advice>a || b || c", Direction::writing_advice, true},
      {"<translation>x</translation>", Direction::writing_advice, false},
      {"Here it is: <translation>Xin chào</translation>", Direction::ja_vi, true},
      {"I'll put the result in <translation> tags.\n<translation>Xin", Direction::ja_vi, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(carries_answer_tags(c.text, c.direction), c.carries) << c.text << " " << records::word(c.direction);
  }
}

// Every marker of every kind of request, named in the sentences a model narrates its work with, is no
// element: the sentence carries no answer and parses as plain text; the same sentence before the
// tagged element still gives that element's content.
TEST(CarriesAnswerTags, ATagNamedInASentenceIsNoElement) {
  using records::Direction;
  // One direction stands for each kind of request, listed with the markers that count for it.
  const std::vector<std::pair<Direction, std::vector<std::string_view>>> kinds = {
      {Direction::ja_vi, {"translation", "back_translation"}},
      {Direction::review_ja, {"verdict", "suggestion", "suggestion_vi", "issues"}},
      {Direction::writing_advice, {"advice"}},
  };
  // Each pair is the text before and after the marker. The tails go on with a space or a backtick,
  // the sign of a tag being named and not opened.
  const std::vector<std::pair<std::string, std::string>> sentences = {
      {"I'll put the result in ", " tags."},
      {"The ", " above keeps the original line breaks."},
      {"Kept the glossary terms inside ", " as asked."},
      {"I set ", " to suggest because of the keigo."},
      {"Xong rồi, phần ", " để trống."},
      {"`", "` left empty."},
  };
  for (const auto& [direction, names] : kinds) {
    for (std::string_view name : names) {
      const std::string opening = "<" + std::string(name) + ">";
      const std::string element = opening + "Nội dung" + "</" + std::string(name) + ">";
      // Kept as a reference into kTags, so tag.field reads the section that belongs to the name
      // being tested.
      const Tag& tag = *std::find_if(kTags.begin(), kTags.end(), [name](const Tag& t) { return t.name == name; });
      for (const auto& [head, tail] : sentences) {
        const std::string sentence = head + opening + tail;
        SCOPED_TRACE(sentence);
        EXPECT_FALSE(carries_answer_tags(sentence, direction));
        // Whichever tag is named, the sentence ends up whole in the translation, as untagged text
        // does.
        EXPECT_EQ(parse_tagged_output(sentence), translation(sentence));
        // The line break puts the element at the start of its own line, which tells it apart from
        // the same marker inside the sentence.
        EXPECT_TRUE(carries_answer_tags(sentence + "\n" + element, direction));
        EXPECT_EQ(parse_tagged_output(sentence + "\n" + element).*tag.field, "Nội dung");
        // The element must win before its closing marker has come, otherwise the sentence would
        // stay on screen while the answer streams.
        EXPECT_EQ(parse_tagged_output(sentence + "\n" + opening + "Nội").*tag.field, "Nội");
        // In the other order the finished element keeps its content, and the marker named
        // afterwards does not replace or extend it.
        EXPECT_EQ(parse_tagged_output(element + "\n" + sentence).*tag.field, "Nội dung");
      }
    }
  }
}

// Random answers built from marker pieces, partial markers, brackets and text agree with a plain
// reading of the rules (one substring search per marker).
TEST(ParseTaggedOutput, AgreesWithThePlainReadingOnRandomAnswers) {
  // Next to the real markers stand near misses: "<Translation>" differs in case, "<notes >" holds
  // a space, and "<sugg" may begin either of two markers. The labels, fences and white space give
  // the text before a marker its different forms.
  const std::vector<std::string> pieces{
      "<translation>", "</translation>", "<back_translation>", "</back_translation>", "<notes>", "</notes>",
      "<verdict>", "</verdict>", "<issues>", "</issues>", "<suggestion>", "</suggestion>", "<suggestion_vi>",
      "</suggestion_vi>", "<advice>", "</advice>", "<", ">", "</", "<sugg", "</translat", "<Translation>",
      "<notes >", " ", "\n", "\u3000", "chào", "訳", "x", "<<", "<>", "</>", ": ", "- ", "**", "```", ", ", ";",
      "\u00a0", "\ufeff", "\uff1a", "<answer>", "</thinking>", "Here you go ", " tags.", "`", "\r"};
  // The seed is fixed, and the standard defines the output of mt19937, so a failing text comes
  // back on the next run. Changing the pieces or their order changes which texts are tried.
  std::mt19937 random(20261214);
  for (int round = 0; round < 20'000; ++round) {
    std::string text;
    // Between 0 and 11 pieces, so the empty text is tried as well.
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    // Stops at the first disagreement and prints its text, where an EXPECT could repeat the same
    // cause thousands of times.
    ASSERT_EQ(parse_tagged_output(text), test::reference_parse_tagged_output(text)) << text;
  }
}

}  // namespace
}  // namespace tolvenmarch::provider::stream_parser
