/*
 * Decides what the popup does with captured text and writes the resulting request as JSON.
 * choose_direction runs the text tests in a fixed order, mostly Japanese before English, and takes
 * what is left, empty text included, as Vietnamese. It then combines that direction with the
 * user's language and the field's editability to tell a text being written from one being read.
 * The tests compare code points with fixed ranges and a short word list, and keep no state between
 * calls.
 */
#include "popup/request.h"

#include <algorithm>
#include <array>

#include "util/json_writer.h"
#include "util/unicode.h"

namespace tolvenmarch::popup {
namespace {

// Latin letters for counting words: ASCII, Latin-1 and Latin Extended letters (Vietnamese too).
bool is_extended_latin(char32_t c) { return (c >= 0xC0 && c <= 0x1B0) || (c >= 0x1EA0 && c <= 0x1EF9); }
bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_latin_letter(char32_t c) { return is_ascii_letter(c) || is_extended_latin(c); }

// Entries must be lower case, since looks_english lowers each piece before the exact comparison.
// The size is fixed: a word added without raising it does not compile.
constexpr std::array<std::string_view, 80> kCommonWords = {
    "the",   "is",     "are",     "was",      "were",  "be",       "been",      "will",  "would",  "should",
    "could", "have",   "has",     "had",      "this",  "that",     "these",     "those", "with",   "from",
    "for",   "and",    "of",      "it",       "its",   "you",      "your",      "we",    "our",    "they",
    "their", "he",     "she",     "i",        "my",    "please",   "thanks",    "thank", "what",   "when",
    "where", "which",  "who",     "why",      "how",   "not",      "if",        "at",    "by",     "about",
    "just",  "also",   "there",   "here",     "all",   "any",      "some",      "let",   "know",   "need",
    "want",  "today",  "tomorrow", "yesterday", "sorry", "morning", "good",     "great", "does",   "did",
    "but",   "or",     "into",    "after",    "before", "yet",     "still",     "already", "us",   "them"};

bool is_common_word(std::string_view piece) {
  return std::find(kCommonWords.begin(), kCommonWords.end(), piece) != kCommonWords.end();
}

// Whether the user writes text of this direction to the other side (so an apply replaces it).
bool user_writes(PopupDirection direction, bool japanese) {
  // A review counts as the user's own text whatever their language; a translation does only when
  // it leads away from the user's language or, from English, to the other side's.
  switch (direction) {
    case PopupDirection::review_ja:
    case PopupDirection::review_vi: return true;
    case PopupDirection::ja_vi:
    case PopupDirection::en_vi: return japanese;
    case PopupDirection::vi_ja:
    case PopupDirection::en_ja: return !japanese;
  }
  return false;
}

}  // namespace

std::string_view direction_word(PopupDirection direction) {
  // The enumerator's value is the index, so a direction added or moved in the enum needs its word
  // at the same position here; the name tables below depend on order in the same way.
  constexpr std::string_view words[] = {"ja_vi", "vi_ja", "en_vi", "en_ja", "review_ja", "review_vi"};
  return words[static_cast<int>(direction)];
}

bool is_translation(PopupDirection direction) {
  return direction != PopupDirection::review_ja && direction != PopupDirection::review_vi;
}

std::string_view origin_word(Origin origin) { return origin == Origin::chat ? "chat" : "composer"; }

std::string_view action_name(HotkeyAction action) {
  constexpr std::string_view names[] = {"Auto", "Review", "Reading", "Main", "Subtitles"};
  return names[static_cast<int>(action)];
}

std::string_view chat_kind_word(context::ChatKind kind) {
  constexpr std::string_view words[] = {"slack", "teams", "other"};
  return words[static_cast<int>(kind)];
}

std::string_view chat_kind_name(context::ChatKind kind) {
  constexpr std::string_view names[] = {"Slack", "Teams", "Other"};
  return names[static_cast<int>(kind)];
}

void write_json(json::Writer& w, const PopupRequest& r) {
  // Generic because keigo and target are optionals of different types, each with its own
  // records::word overload.
  auto word_or_null = [](const auto& value) -> std::optional<std::string_view> {
    if (!value) return std::nullopt;
    return records::word(*value);
  };
  w.begin_object();
  w.field("id", r.id);
  w.field("direction", direction_word(r.direction));
  w.field("text", r.text);
  w.field("origin", origin_word(r.origin));
  w.nullable_field("inMessageBox", r.in_message_box);
  w.field("app", chat_kind_word(r.app));
  w.field("conversation", r.conversation);
  w.nullable_field("workspace", r.workspace);
  w.nullable_field("error", r.error);
  w.nullable_field("conversationId", r.conversation_id);
  w.nullable_field("threadId", r.thread_id);
  w.nullable_field("keigo", word_or_null(r.keigo));
  w.nullable_field("target", word_or_null(r.target));
  w.field("readingOnly", r.reading_only);
  w.field("canPaste", r.can_paste);
  w.end_object();
}

std::string PopupRequest::serialize() const {
  json::Writer w;
  write_json(w, *this);
  return w.take();
}

// Hiragana and katakana, then the CJK ideographs. Japanese punctuation such as U+3002 lies outside
// both ranges and does not count.
bool is_japanese_char(char32_t c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF); }

bool contains_japanese(std::string_view text) {
  std::u32string chars = unicode::to_u32(text);
  return std::any_of(chars.begin(), chars.end(), is_japanese_char);
}

// Weighs single Japanese characters against whole runs of Latin letters, so a few long foreign
// names do not outweigh a short sentence: "APIを確認" has three against one and passes, "meeting at
// 3は" has one against two and fails.
bool is_mostly_japanese(std::string_view text) {
  std::size_t japanese = 0;
  std::size_t words = 0;
  bool in_word = false;
  for (char32_t c : unicode::to_u32(text)) {
    if (is_japanese_char(c)) ++japanese;
    bool latin = is_latin_letter(c);
    if (latin && !in_word) ++words;
    in_word = latin;
  }
  return japanese > 0 && japanese >= words;
}

// One Japanese or accented Latin character rules English out. Otherwise at least a third of the
// pieces must be common words: "Please check the file" has 2 of 4 (6 >= 4) and passes, while
// unaccented "em them file nay" has 1 of 4 (3 < 4) and fails.
bool looks_english(std::string_view text) {
  std::u32string chars = unicode::to_u32(text);
  if (std::any_of(chars.begin(), chars.end(), [](char32_t c) { return is_japanese_char(c) || is_extended_latin(c); }))
    return false;
  std::size_t pieces = 0;
  std::size_t common = 0;
  auto finish = [&](std::string& piece) {
    // Outer apostrophes are quotes and go; inner ones stay, so "don't" is one piece.
    std::size_t first = piece.find_first_not_of('\'');
    std::size_t last = piece.find_last_not_of('\'');
    std::string stripped = first == std::string::npos ? "" : piece.substr(first, last - first + 1);
    piece.clear();
    if (stripped.find_first_not_of('\'') == std::string::npos) return;  // no letter in it
    ++pieces;
    if (is_common_word(stripped)) ++common;
  };
  std::string piece;
  for (char32_t c : chars) {
    if (is_ascii_letter(c)) {
      piece.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else if (c == '\'') {
      piece.push_back('\'');
    } else {
      finish(piece);
    }
  }
  // The last piece has no separator after it to close it.
  finish(piece);
  return common > 0 && 3 * common >= pieces;
}

std::pair<PopupDirection, Origin> choose_direction(HotkeyAction action, std::string_view text, bool user_is_japanese,
                                                   std::optional<bool> editable) {
  // An unknown answer compares unequal to false, so it counts as editable.
  const bool can_edit = editable != false;
  PopupDirection direction;
  if (action == HotkeyAction::review) {
    direction = is_mostly_japanese(text) ? PopupDirection::review_ja : PopupDirection::review_vi;
  } else if (action == HotkeyAction::reading && contains_japanese(text)) {
    // A single Japanese character is enough here, and the origin is chat even in an editable
    // field.
    return {PopupDirection::ja_vi, Origin::chat};
  } else if (is_mostly_japanese(text)) {
    direction = PopupDirection::ja_vi;
  } else if (looks_english(text)) {
    // Writing English to the other side, or reading English from it.
    bool to_vietnamese = can_edit ? user_is_japanese : !user_is_japanese;
    direction = to_vietnamese ? PopupDirection::en_vi : PopupDirection::en_ja;
  } else {
    direction = PopupDirection::vi_ja;
  }
  // Editability alone is not enough: Japanese text in an editable field is composer for a Japanese
  // user but chat for the other side.
  Origin origin = can_edit && user_writes(direction, user_is_japanese) ? Origin::composer : Origin::chat;
  return {direction, origin};
}

}  // namespace tolvenmarch::popup
