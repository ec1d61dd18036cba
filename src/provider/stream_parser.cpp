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

// Where each tag's element begins and where its closing marker begins, found in one pass over the
// `<` characters of the text (the answer is parsed again after every streamed piece, so this stays
// linear in its length).
//
// The element is the first opening marker of the tag that its closing marker follows before the tag
// opens again; while no such pair has come, it is the tag's last opening marker when that one opens a
// line (only spaces or tabs before it, after a line break, the start of the text or a closing marker
// of ours, as in `</translation><back_translation>`): the element still streaming. Any other opening
// marker is the tag named in a sentence ("I'll put the result in <translation> tags."), not the
// element.
struct Markers {
  static constexpr std::size_t kNone = std::string_view::npos;
  std::array<std::size_t, kTags.size()> content_begin;
  std::array<std::size_t, kTags.size()> content_end;
  std::array<std::size_t, kTags.size()> last_opening;  // content start of the tag's latest opening marker
  std::array<bool, kTags.size()> last_opening_opens_line;
  std::size_t last_closing_end = kNone;   // just past the latest closing marker of ours
  std::size_t last_open_bracket = kNone;  // the last `<` of the text
  bool last_open_bracket_closed = false;  // a `>` follows it somewhere

  Markers() {
    content_begin.fill(kNone);
    content_end.fill(kNone);
    last_opening.fill(kNone);
    last_opening_opens_line.fill(false);
  }
};

// The tag whose name is exactly `name`, if any.
std::optional<std::size_t> tag_index(std::string_view name) {
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (kTags[i].name == name) return i;
  }
  return std::nullopt;
}

// Whether the marker at `at` opens a line: only spaces or tabs stand between it and the start of the
// text, a line break or the end of a closing marker of ours.
bool opens_line(std::string_view text, std::size_t at, const Markers& markers) {
  std::size_t before = at;
  while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
  return before == 0 || text[before - 1] == '\n' || text[before - 1] == '\r' || before == markers.last_closing_end;
}

// A closing marker at `at` closes the tag's element when none has been found yet: the element is the
// latest opening marker before it.
void note_closing(std::size_t index, std::size_t at, Markers& markers) {
  if (markers.content_begin[index] != Markers::kNone || markers.last_opening[index] == Markers::kNone) return;
  markers.content_begin[index] = markers.last_opening[index];
  markers.content_end[index] = at;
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
    markers.last_opening[*index] = Markers::kNone;
    markers.last_opening_opens_line[*index] = false;
    markers.last_closing_end = name_end + 1;
  } else {
    markers.last_opening[*index] = name_end + 1;
    markers.last_opening_opens_line[*index] = opens_line(text, at, markers);
  }
}

Markers find_markers(std::string_view text) {
  Markers markers;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    note_marker(text, at, markers);
    markers.last_open_bracket = at;
  }
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (markers.content_begin[i] == Markers::kNone && markers.last_opening_opens_line[i]) {
      markers.content_begin[i] = markers.last_opening[i];  // the element still streaming
    }
  }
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

}  // namespace

Sections parse_tagged_output(std::string_view text) {
  const Markers markers = find_markers(text);
  Sections sections;
  for (std::size_t i = 0; i < kTags.size(); ++i) sections.*kTags[i].field = section_content(text, markers, i);
  if (!all_empty(sections)) return sections;

  // No tag has content yet: plain text is the translation, unless a first tag is still arriving.
  std::string trimmed = unicode::trim(text);
  if (trimmed.empty() || trimmed.front() != '<') sections.translation = std::move(trimmed);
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
