/*
 * Cuts Japanese text at white space, has the runs between analysed by MeCab, and builds two
 * results in one pass: parts whose kanji carry hiragana, and a kana line spaced by word. Both
 * forms of `japanese_reading` go through `reading_of`, where `tokens_of` lists the words and
 * white-space runs and each token then goes to the parts and the kana line in text order. A run
 * that has no analyser, or whose analysis fails, becomes one plain token, so its text still
 * reaches the parts. The system dictionary is process-wide state, loaded once; each analysis makes
 * its own lattice.
 */
#include "reading/japanese_reading.h"

#include <mecab.h>

#include <mutex>

#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::reading {

namespace {

constexpr char32_t kKatakanaFirst = 0x30A1;  // ァ
constexpr char32_t kKatakanaLast = 0x30F6;   // ヶ
// The two kana blocks run in the same order this far apart: ワ 0x30EF less 0x60 is わ 0x308F. The
// long mark ー (0x30FC) lies above the range and stays, so コーヒー gives こーひー.
constexpr char32_t kKatakanaToHiragana = 0x60;

// Fields of the IPADIC feature list, counted from 1.
constexpr std::size_t kPartOfSpeech = 1;
constexpr std::size_t kSubdivision = 2;
constexpr std::size_t kKatakanaReading = 8;

char32_t to_hiragana(char32_t c) {
  return c >= kKatakanaFirst && c <= kKatakanaLast ? c - kKatakanaToHiragana : c;
}

std::string utf8(std::u32string_view text) {
  std::string out;
  // Three bytes hold a kana or a common kanji; characters above U+FFFF take four, and the string
  // then grows by itself.
  out.reserve(text.size() * 3);
  for (char32_t c : text) unicode::append_utf8(out, c);
  return out;
}

bool has_kanji(std::u32string_view text) {
  for (char32_t c : text)
    if (is_kanji_class(c)) return true;
  return false;
}

bool is_blank(std::u32string_view text) {
  for (char32_t c : text)
    if (!unicode::is_white_space(c)) return false;
  return true;
}

// The comma-separated feature list; a field in double quotes may hold commas, and "" inside it is
// one quote.
std::vector<std::string> split_features(std::string_view features) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < features.size(); ++i) {
    char c = features[i];
    if (quoted) {
      // Tested before the closing quote, or the first half of a doubled quote would end the field.
      // The extra step skips the second half.
      if (c == '"' && i + 1 < features.size() && features[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"' && fields.back().empty()) {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Field `n` (from 1), empty when missing or "*".
std::string_view field(const std::vector<std::string>& fields, std::size_t n) {
  // The result is a view into `fields`, which must outlive it.
  if (n > fields.size() || fields[n - 1] == "*") return {};
  return fields[n - 1];
}

ReadingToken plain_token(std::string surface) { return ReadingToken{std::move(surface), std::nullopt, false, false}; }

// Appends a token's surface with its reading fitted to the kanji: the kana it shares with the
// reading at either end stay plain, the rest carries the rest of the reading.
void append_with_ruby(std::vector<ReadingPart>& parts, std::u32string_view surface, std::u32string_view reading) {
  // お茶 with おちゃ gives a head of 1: お stays plain and 茶 takes ちゃ. The kanji test comes first
  // because ヶ counts as kanji here although `kana_matches` would pair it with ゖ.
  std::size_t head = 0;
  while (head < surface.size() && head < reading.size() && !is_kanji_class(surface[head]) &&
         kana_matches(surface[head], reading[head]))
    ++head;
  std::size_t tail = 0;
  if (head < surface.size()) {
    // Both limits leave out the head, so head and tail can't overlap and the lengths below can't
    // wrap. 食べる with たべる stops at 食 with a tail of 2, leaving 食 with た.
    while (tail < surface.size() - head && tail < reading.size() - head) {
      char32_t s = surface[surface.size() - 1 - tail];
      if (is_kanji_class(s) || !kana_matches(s, reading[reading.size() - 1 - tail])) break;
      ++tail;
    }
  }
  std::u32string_view surface_middle = surface.substr(head, surface.size() - head - tail);
  std::u32string_view reading_middle = reading.substr(head, reading.size() - head - tail);
  // With nothing left on one side the fit has failed, so the whole word carries the whole reading.
  // お茶 read as just お would otherwise leave 茶 without a ruby.
  if (surface_middle.empty() || reading_middle.empty()) {
    reading_collect(parts, {utf8(surface), utf8(reading)});
    return;
  }
  reading_collect(parts, {utf8(surface.substr(0, head)), std::nullopt});
  // Kana between kanji stays inside this part: 取り引き with とりひき gives 取り引 with とりひ, then a plain き.
  reading_collect(parts, {utf8(surface_middle), utf8(reading_middle)});
  reading_collect(parts, {utf8(surface.substr(surface.size() - tail)), std::nullopt});
}

bool ends_with_white_space(std::string_view text) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the last character's first byte, so
  // only that character is decoded, not the whole growing line. An ideographic space, for one, is
  // three bytes long.
  std::size_t start = text.size();
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return false;
  std::u32string last = unicode::to_u32(text.substr(start - 1));
  return !last.empty() && unicode::is_white_space(last.back());
}

void append_to_kana(std::string& kana, const ReadingToken* previous, const ReadingToken& token) {
  std::u32string surface = unicode::to_u32(token.surface);
  bool blank = is_blank(surface);
  bool after_space = ends_with_white_space(kana);
  // A space goes only between two words that both allow it. 私 / は / 学生 gives わたしは がくせい, as は joins
  // the word before it. White space from the text is copied as it is, with none added beside it.
  if (previous != nullptr && !is_blank(unicode::to_u32(previous->surface)) && !previous->joins_next && !blank &&
      !after_space && !token.joins_previous)
    kana += ' ';
  // A word without kanji keeps its own spelling, so katakana words stay katakana in this line.
  kana += token.reading && has_kanji(surface) ? *token.reading : token.surface;
}

// White-space runs and the words of the runs between them, in order.
using DictionaryGetter = const Analyser* (*)();

// A non-null `dictionary` takes precedence over `given`. It is a function so that the load waits
// for the first run that isn't white space; blank or empty text never starts it.
std::vector<ReadingToken> tokens_of(std::u32string_view text, const Analyser* given, DictionaryGetter dictionary) {
  std::vector<ReadingToken> tokens;
  std::size_t start = 0;
  while (start < text.size()) {
    bool space = unicode::is_white_space(text[start]);
    // The character at `start` matches its own class, so each run has at least one character and
    // the loop moves on.
    std::size_t end = start;
    while (end < text.size() && unicode::is_white_space(text[end]) == space) ++end;
    std::string run = utf8(text.substr(start, end - start));
    start = end;
    const Analyser* analyser = space ? nullptr : dictionary ? dictionary() : given;
    if (analyser == nullptr) {
      tokens.push_back(plain_token(std::move(run)));
      continue;
    }
    auto words = analyser->analyse(run);
    // Only this run falls back to plain text; the other runs keep their readings.
    if (!words) {
      tokens.push_back(plain_token(std::move(run)));
      continue;
    }
    auto run_tokens = reading_parts_collect(*words);
    tokens.insert(tokens.end(), std::make_move_iterator(run_tokens.begin()), std::make_move_iterator(run_tokens.end()));
  }
  return tokens;
}

Reading reading_of(std::string_view text, const Analyser* given, DictionaryGetter dictionary) {
  Reading reading;
  auto tokens = tokens_of(unicode::to_u32(text), given, dictionary);
  // Points into `tokens`, which must not grow or shrink during this loop.
  const ReadingToken* previous = nullptr;
  for (const auto& token : tokens) {
    std::u32string surface = unicode::to_u32(token.surface);
    // A reading alone is not enough: a word written only in kana needs no ruby.
    if (token.reading && has_kanji(surface)) {
      append_with_ruby(reading.parts, surface, unicode::to_u32(*token.reading));
    } else {
      reading_collect(reading.parts, {token.surface, std::nullopt});
    }
    append_to_kana(reading.kana, previous, token);
    previous = &token;
  }
  return reading;
}

class MecabAnalyser final : public Analyser {
 public:
  MecabAnalyser(std::unique_ptr<MeCab::Model> model, std::unique_ptr<MeCab::Tagger> tagger)
      : model_(std::move(model)), tagger_(std::move(tagger)) {}

  Result<std::vector<AnalysedWord>> analyse(std::string_view run) const override {
    // Parsing keeps its working state in the lattice, so one per call lets threads share this
    // object.
    std::unique_ptr<MeCab::Lattice> lattice(model_->createLattice());
    if (!lattice) return fail(MeCab::getLastError());
    lattice->set_sentence(run.data(), run.size());
    if (!tagger_->parse(lattice.get())) return fail(lattice->what());
    std::vector<AnalysedWord> words;
    // Bytes of `run` matched so far. For 私は, 私 must start at byte 0 and は at byte 3, ending at 6.
    // The test compares addresses, so it relies on nodes pointing into `run` itself. MeCab skips
    // white space between words, which is one reason runs are cut there first.
    std::size_t covered = 0;
    for (const MeCab::Node* node = lattice->bos_node(); node != nullptr; node = node->next) {
      // The begin and end markers stand for no text.
      if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) continue;
      std::string_view surface(node->surface, node->length);
      // Words must cover the run exactly, or the parts would not give the text back.
      if (node->surface != run.data() + covered) return fail("the analysis skipped part of the text");
      covered += surface.size();
      words.push_back({std::string(surface), node->feature != nullptr ? node->feature : ""});
    }
    // Catches text left over after the last word, which the test inside the loop can't see.
    if (covered != run.size()) return fail("the analysis skipped part of the text");
    return words;
  }

 private:
  // Declared before the tagger so that it is destroyed after it: the tagger was made from this
  // model and must not outlive it.
  std::unique_ptr<MeCab::Model> model_;
  std::unique_ptr<MeCab::Tagger> tagger_;
};

}  // namespace

void write_json(json::Writer& w, const ReadingPart& part) {
  w.begin_object();
  w.field("text", part.text);
  w.field("ruby", part.ruby);
  w.end_object();
}

void write_json(json::Writer& w, const Reading& reading) {
  w.begin_object();
  w.field("parts", reading.parts);
  w.field("kana", reading.kana);
  w.end_object();
}

std::filesystem::path system_dictionary_dir() { return "/var/lib/mecab/dic/ipadic-utf8"; }

Result<std::unique_ptr<Analyser>> load_dictionary(const std::filesystem::path& dictionary_dir) {
  // An empty resource file: no user dictionary and no settings from /etc/mecabrc.
  std::string args = "-r /dev/null -d " + dictionary_dir.string();
  std::unique_ptr<MeCab::Model> model(MeCab::createModel(args.c_str()));
  if (!model) return fail(MeCab::getLastError());
  std::unique_ptr<MeCab::Tagger> tagger(model->createTagger());
  if (!tagger) return fail(MeCab::getLastError());
  return std::unique_ptr<Analyser>(new MecabAnalyser(std::move(model), std::move(tagger)));
}

const Analyser* japanese_dictionary() {
  static std::once_flag once;
  static std::unique_ptr<Analyser> analyser;
  // A failed load still completes the call, so the flag is set and `analyser` stays null with no
  // second try.
  std::call_once(once, [] {
    auto loaded = load_dictionary(system_dictionary_dir());
    if (loaded) {
      analyser = std::move(*loaded);
    } else {
      log::get("tolvenmarch_lib::reading")->warn("could not load the Japanese dictionary: {}", loaded.error());
    }
  });
  return analyser.get();
}

std::string kana_collect(std::string_view text) {
  std::string out;
  // Katakana and hiragana both take three bytes in UTF-8, so the length doesn't change.
  out.reserve(text.size());
  for (char32_t c : unicode::to_u32(text)) unicode::append_utf8(out, to_hiragana(c));
  return out;
}

bool kana_matches(char32_t a, char32_t b) { return to_hiragana(a) == to_hiragana(b); }

bool is_kanji_class(char32_t c) {
  // The ranges are the main CJK block, Extension A and the compatibility ideographs. Rarer
  // ideographs above U+FFFF fall outside and earn no ruby by themselves.
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         c == 0x3005 || c == 0x3006 || c == 0x30F6;
}

std::vector<ReadingToken> reading_parts_collect(const std::vector<AnalysedWord>& words) {
  std::vector<ReadingToken> tokens;
  tokens.reserve(words.size());
  for (const auto& word : words) {
    auto fields = split_features(word.features);
    std::string_view pos = field(fields, kPartOfSpeech);
    std::string_view sub = field(fields, kSubdivision);
    std::string_view reading = field(fields, kKatakanaReading);
    ReadingToken token;
    token.surface = word.surface;
    // A list too short to have this field, or one with "*" there, leaves the token without a
    // reading.
    if (!reading.empty()) token.reading = kana_collect(reading);
    // Particles, symbols, auxiliary verbs, dependent words and suffixes attach to the word before:
    // 食べ / まし / た is spaced as one word, たべました.
    token.joins_previous = pos == "助詞" || pos == "記号" || pos == "助動詞" || sub == "非自立" || sub == "接尾";
    // A prefix attaches forwards, so お / 茶 becomes おちゃ without a space.
    token.joins_next = pos == "接頭詞";
    tokens.push_back(std::move(token));
  }
  return tokens;
}

void reading_collect(std::vector<ReadingPart>& parts, ReadingPart part) {
  // Lets `append_with_ruby` pass an empty head or tail without testing for it.
  if (part.text.empty()) return;
  // Two neighbouring parts with rubies stay apart, since each ruby belongs to its own text.
  if (!part.ruby && !parts.empty() && !parts.back().ruby) {
    parts.back().text += part.text;
    return;
  }
  parts.push_back(std::move(part));
}

Reading japanese_reading(std::string_view text, const Analyser* analyser) {
  return reading_of(text, analyser, nullptr);
}

Reading japanese_reading(std::string_view text) { return reading_of(text, nullptr, japanese_dictionary); }

}  // namespace tolvenmarch::reading
