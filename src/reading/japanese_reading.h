// Readings for Japanese text: the text cut into parts, those with kanji carrying a hiragana ruby
// (furigana), and the whole text written in kana with spaces between words. Words and their
// readings come from MeCab with the system IPADIC; cutting at white space, choosing what gets a
// ruby, fitting the ruby to the kanji and spacing the kana line happen here.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_writer.h"
#include "util/result.h"

namespace tolvenmarch::reading {

struct ReadingPart {
  std::string text;
  std::optional<std::string> ruby;  // hiragana

  bool operator==(const ReadingPart&) const = default;
};

struct Reading {
  std::vector<ReadingPart> parts;  // their texts put together give the input back
  std::string kana;
};

void write_json(json::Writer& w, const ReadingPart& part);
void write_json(json::Writer& w, const Reading& reading);

// One word as the analyser gives it: its text and its IPADIC feature list, comma-separated
// ("名詞,代名詞,一般,*,*,*,私,ワタシ,ワタシ").
struct AnalysedWord {
  std::string surface;
  std::string features;
};

// A word or a white-space run on its way to the parts and the kana line.
struct ReadingToken {
  std::string surface;
  std::optional<std::string> reading;  // hiragana
  bool joins_previous = false;         // no space before it in the kana line
  bool joins_next = false;             // no space after it

  bool operator==(const ReadingToken&) const = default;
};

// A morphological analyser. Shared read-only between threads once built.
class Analyser {
 public:
  virtual ~Analyser() = default;
  // The words of a run of text without white space, or the reason it could not be analysed.
  virtual Result<std::vector<AnalysedWord>> analyse(std::string_view run) const = 0;
};

// MeCab over the compiled dictionary in `dictionary_dir`, with no user dictionary.
Result<std::unique_ptr<Analyser>> load_dictionary(const std::filesystem::path& dictionary_dir);

// The folder of the system's IPADIC in UTF-8.
std::filesystem::path system_dictionary_dir();

// The process-wide analyser, loaded on first use (other callers wait for it); null when loading
// failed, which is logged once and remembered until the program restarts.
const Analyser* japanese_dictionary();

// Katakana ァ…ヶ moved down to hiragana ぁ…ゖ; everything else unchanged.
std::string kana_collect(std::string_view text);
// Equal once both are moved from katakana to hiragana.
bool kana_matches(char32_t a, char32_t b);
// The class of characters that earns a ruby: CJK ideographs and 々, 〆, ヶ.
bool is_kanji_class(char32_t c);

// The records of one run's words.
std::vector<ReadingToken> reading_parts_collect(const std::vector<AnalysedWord>& words);
// Appends a part, skipping empty ones and merging plain text into a plain part before it.
void reading_collect(std::vector<ReadingPart>& parts, ReadingPart part);

// The reading of `text`; with no analyser every run stays plain.
Reading japanese_reading(std::string_view text, const Analyser* analyser);
// The same with the process-wide dictionary, loaded only once a run needs it.
Reading japanese_reading(std::string_view text);

}  // namespace tolvenmarch::reading
