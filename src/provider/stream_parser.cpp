#include "provider/stream_parser.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>

#include "util/unicode.h"

namespace tolvenmarch::provider::stream_parser {
namespace {

constexpr std::size_t kLongestName = [] {
  std::size_t longest = 0;
  for (const Tag& tag : kTags) longest = std::max(longest, tag.name.size());
  return longest;
}();

// How surely an opening marker begins its tag's element, by what stands before it on its line.
enum class Standing {
  named,      // after words ("I'll put the result in <translation> tags."): a tag named in a sentence,
              // unless its closing marker follows or the answer has not gone past it (see below)
  lead_in,    // after a lead-in mark: "Here you go: ", "**Translation:** ", "- ", "> ", a fence, `<answer>`
  opens_line  // at the start of a line or right after one of our closing markers
};

// Where each tag's element begins and where its closing marker begins, found in one pass over the
// `<` characters of the text (the answer is parsed again after every streamed piece, so this stays
// linear in its length).
//
// The element is the first opening marker that the tag's closing marker follows; an opening marker of
// the tag met while one is open takes its place when it stands at least as surely (a preamble that
// names the tag gives way to the element), else it is the element's own text (a translation that
// names its tag). While no closing marker has come, the open one is the element when it opens a line
// or follows a lead-in mark, or when it follows words while the answer is still its first line and
// the text after the marker does not go on as a sentence (the tag may have just been written after a
// few words, so what follows it shows; a line break after it, or a space or punctuation right after
// it, makes it a tag named in a sentence: a preamble or a closing note). One left open inside another
// tag's element and not at a line's start is that element's text.
struct Markers {
  static constexpr std::size_t kNone = std::string_view::npos;
  std::array<std::size_t, kTags.size()> content_begin;
  std::array<std::size_t, kTags.size()> content_end;
  std::array<std::size_t, kTags.size()> open_begin;  // content start of the open opening marker
  std::array<Standing, kTags.size()> open_standing;
  bool any_opening = false;               // an opening marker of ours was met
  std::size_t last_closing_end = kNone;   // just past the latest closing marker of ours
  std::size_t last_open_bracket = kNone;  // the last `<` of the text
  bool last_open_bracket_closed = false;  // a `>` follows it somewhere

  Markers() {
    content_begin.fill(kNone);
    content_end.fill(kNone);
    open_begin.fill(kNone);
    open_standing.fill(Standing::named);
  }
};

// The tag whose name is exactly `name`, if any.
std::optional<std::size_t> tag_index(std::string_view name) {
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (kTags[i].name == name) return i;
  }
  return std::nullopt;
}

// The start of the run of blanks (spaces, tabs, no-break spaces, ideographic spaces, byte order
// marks) that ends at `at`.
std::size_t skip_blanks_back(std::string_view text, std::size_t at) {
  while (at > 0) {
    if (text[at - 1] == ' ' || text[at - 1] == '\t') {
      --at;
    } else if (at >= 2 && text.substr(at - 2, 2) == "\u00a0") {
      at -= 2;
    } else if (at >= 3 && (text.substr(at - 3, 3) == "\u3000" || text.substr(at - 3, 3) == "\ufeff")) {
      at -= 3;
    } else {
      break;
    }
  }
  return at;
}

// What stands before the opening marker at `at` on its line.
Standing standing_at(std::string_view text, std::size_t at, std::size_t last_closing_end) {
  std::size_t before = skip_blanks_back(text, at);
  if (before == 0 || text[before - 1] == '\n' || text[before - 1] == '\r' || before == last_closing_end) {
    return Standing::opens_line;
  }
  if ((text[before - 1] == ',' || text[before - 1] == ';') && skip_blanks_back(text, before - 1) == last_closing_end) {
    return Standing::opens_line;  // `</translation>, <back_translation>`
  }
  const std::string_view head = text.substr(0, before);
  if (std::string_view(":*->#|").find(head.back()) != std::string_view::npos || head.ends_with("```") ||
      head.ends_with("\uff1a")) {
    return Standing::lead_in;
  }
  return Standing::named;
}

// A closing marker at `at` closes the open element of the tag when none has been closed yet.
void note_closing(std::size_t index, std::size_t at, Markers& markers) {
  if (markers.content_begin[index] == Markers::kNone && markers.open_begin[index] != Markers::kNone) {
    markers.content_begin[index] = markers.open_begin[index];
    markers.content_end[index] = at;
  }
  markers.open_begin[index] = Markers::kNone;
}

// An opening marker whose content starts at `begin` opens the tag's element unless one is open that
// stands more surely, or the element has already closed.
void note_opening(std::size_t index, std::size_t begin, Standing standing, Markers& markers) {
  markers.any_opening = true;
  if (markers.content_begin[index] != Markers::kNone) return;
  if (markers.open_begin[index] != Markers::kNone && standing < markers.open_standing[index]) return;
  markers.open_begin[index] = begin;
  markers.open_standing[index] = standing;
}

// Reads the marker starting at the `<` at `at`, if it is one of ours.
void note_marker(std::string_view text, std::size_t at, Markers& markers) {
  const bool closing = at + 1 < text.size() && text[at + 1] == '/';
  const std::size_t name_begin = at + (closing ? 2 : 1);
  const std::size_t window = std::min(text.size(), name_begin + kLongestName + 1);
  std::size_t name_end = name_begin;
  while (name_end < window && text[name_end] != '>' && text[name_end] != '<') ++name_end;
  if (name_end >= window || text[name_end] != '>') return;

  auto index = tag_index(text.substr(name_begin, name_end - name_begin));
  if (!index) return;
  if (closing) {
    note_closing(*index, at, markers);
    markers.last_closing_end = name_end + 1;
  } else {
    note_opening(*index, name_end + 1, standing_at(text, at, markers.last_closing_end), markers);
  }
}

// Whether the element of tag `index` begins inside the element of another tag.
bool inside_another(const Markers& markers, std::size_t index) {
  const std::size_t begin = markers.content_begin[index];
  for (std::size_t other = 0; other < kTags.size(); ++other) {
    const std::size_t other_begin = markers.content_begin[other];
    if (other == index || other_begin == Markers::kNone || other_begin >= begin) continue;
    if (markers.content_end[other] == Markers::kNone || markers.content_end[other] > begin) return true;
  }
  return false;
}

// Whether the text right after an opening marker, its content start `begin`, reads as the rest of a
// sentence that names the tag ("<translation> tags.", "`<translation>` left empty") rather than an
// element's first words, which follow the marker directly.
bool continues_a_sentence(std::string_view text, std::size_t begin) {
  return begin < text.size() && std::string_view(" \t`'\",.;:)!?").find(text[begin]) != std::string_view::npos;
}

// Whether the text, leading white space left out, holds no line break.
bool one_line(std::string_view text) {
  const std::size_t first_visible = text.find_first_not_of(" \t\r\n");
  return first_visible == std::string_view::npos || text.find_first_of("\r\n", first_visible) == std::string_view::npos;
}

// The elements still open when the text ends, as the rule above reads them.
void settle_open_elements(std::string_view text, Markers& markers) {
  std::optional<bool> single_line;  // looked at only when a marker after words is open
  std::array<bool, kTags.size()> open{};
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    const std::size_t begin = markers.open_begin[i];
    if (markers.content_begin[i] != Markers::kNone || begin == Markers::kNone) continue;
    if (markers.open_standing[i] == Standing::named) {
      if (continues_a_sentence(text, begin)) continue;
      if (!single_line) single_line = one_line(text);
      if (!*single_line) continue;
    }
    markers.content_begin[i] = begin;
    open[i] = true;
  }
  std::array<bool, kTags.size()> text_of_another{};
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    text_of_another[i] = open[i] && markers.open_standing[i] != Standing::opens_line && inside_another(markers, i);
  }
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (!text_of_another[i]) continue;
    markers.content_begin[i] = Markers::kNone;
  }
}

Markers find_markers(std::string_view text) {
  Markers markers;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    note_marker(text, at, markers);
    markers.last_open_bracket = at;
  }
  if (markers.any_opening) settle_open_elements(text, markers);
  if (markers.last_open_bracket != Markers::kNone) {
    markers.last_open_bracket_closed = text.find('>', markers.last_open_bracket) != std::string_view::npos;
  }
  return markers;
}

std::string section_content(std::string_view text, const Markers& markers, std::size_t index) {
  const std::size_t begin = markers.content_begin[index];
  if (begin == Markers::kNone) return {};
  std::size_t end = markers.content_end[index];
  if (end == Markers::kNone) {
    // Still streaming: a trailing `<` that no `>` follows is the start of a marker on its way.
    end = text.size();
    if (markers.last_open_bracket != Markers::kNone && markers.last_open_bracket >= begin &&
        !markers.last_open_bracket_closed) {
      end = markers.last_open_bracket;
    }
  }
  return unicode::trim(text.substr(begin, end - begin));
}

bool all_empty(const Sections& s) {
  for (const Tag& tag : kTags) {
    if (!(s.*tag.field).empty()) return false;
  }
  return true;
}

bool any_open(const Markers& markers) {
  if (!markers.any_opening) return false;
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (markers.content_begin[i] != Markers::kNone && markers.content_end[i] == Markers::kNone) return true;
  }
  return false;
}

// Whether `tail` (a `<` and what follows it) is the start of one of our markers.
bool starts_a_marker(std::string_view tail) {
  const std::string_view name = tail.substr(tail.size() > 1 && tail[1] == '/' ? 2 : 1);
  return std::any_of(kTags.begin(), kTags.end(), [name](const Tag& tag) { return tag.name.starts_with(name); });
}

// Where a start of one of our markers, a `<` with no `>` after it, ends the trimmed untagged text.
std::size_t partial_marker_at(std::string_view trimmed) {
  const std::size_t from = trimmed.size() - std::min(trimmed.size(), kLongestName + 2);
  const std::string_view tail = trimmed.substr(from);
  std::size_t last = tail.find('<');  // forward searches: a reverse one goes byte by byte
  if (last == std::string_view::npos) return std::string_view::npos;
  for (std::size_t next = tail.find('<', last + 1); next != std::string_view::npos; next = tail.find('<', last + 1)) last = next;
  if (tail.find('>', last) != std::string_view::npos) return std::string_view::npos;
  return starts_a_marker(tail.substr(last)) ? from + last : std::string_view::npos;
}

// Untagged text shown as the translation: the whole text trimmed, without the start of one of our
// markers at its end; nothing when it begins with `<` (a first tag still arriving).
void show_untagged(std::string_view text, std::string& translation) {
  translation = unicode::trim(text);
  if (!translation.empty() && translation.front() == '<') translation.clear();
  const std::size_t cut = partial_marker_at(translation);
  if (cut != std::string_view::npos) translation = unicode::trim(std::string_view(translation).substr(0, cut));
}

}  // namespace

Sections parse_tagged_output(std::string_view text) {
  const Markers markers = find_markers(text);
  Sections sections;
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (markers.content_begin[i] != Markers::kNone) sections.*kTags[i].field = section_content(text, markers, i);
  }
  if (!all_empty(sections) || any_open(markers)) return sections;

  // No tag has content and none is open: plain text is the translation.
  show_untagged(text, sections.translation);
  return sections;
}

Sections append_and_parse(std::string& buffer, std::string_view piece) {
  buffer.append(piece);
  return parse_tagged_output(buffer);
}

bool carries_answer_tags(std::string_view text, records::Direction direction) {
  const Markers markers = find_markers(text);
  auto holds_any = [&markers](std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&markers](std::string_view name) {
      return markers.content_begin[*tag_index(name)] != Markers::kNone;
    });
  };
  switch (direction) {
    case records::Direction::ja_vi:
    case records::Direction::vi_ja:
    case records::Direction::ja_en:
    case records::Direction::vi_en:
    case records::Direction::en_vi:
    case records::Direction::en_ja: return holds_any({"translation", "back_translation"});
    case records::Direction::review_ja:
    case records::Direction::review_vi: return holds_any({"verdict", "suggestion", "suggestion_vi", "issues"});
    case records::Direction::writing_advice: return holds_any({"advice"});
  }
  return false;
}

}  // namespace tolvenmarch::provider::stream_parser
