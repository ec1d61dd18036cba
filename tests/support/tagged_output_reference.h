// A deliberately plain second reading of tagged answers, substring searches per marker, straight
// from the rules. Tests and the fuzz target compare the real parser with it.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provider/stream_parser.h"
#include "util/unicode.h"

namespace tolvenmarch::test {

// How surely an opening marker begins its element: after words, after a lead-in mark, at a line's start.
enum class ReferenceStanding { named = 0, lead_in = 1, opens_line = 2 };

inline std::string_view reference_without_trailing_blanks(std::string_view text) {
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view blank : {" ", "\t", "\u00a0", "\u3000", "\ufeff"}) {
      if (text.ends_with(blank)) {
        text.remove_suffix(blank.size());
        cut = true;
      }
    }
  }
  return text;
}

inline bool reference_ends_with_closing_marker(std::string_view text) {
  for (const auto& tag : provider::stream_parser::kTags) {
    if (text.ends_with("</" + std::string(tag.name) + ">")) return true;
  }
  return false;
}

// What stands before the opening marker at `at` on its line, blanks left out.
inline ReferenceStanding reference_standing(std::string_view text, std::size_t at) {
  std::string_view line = text.substr(0, at);
  const std::size_t line_break = line.find_last_of("\r\n");
  if (line_break != std::string_view::npos) line = line.substr(line_break + 1);
  const std::string_view before = reference_without_trailing_blanks(line);
  if (before.empty() || reference_ends_with_closing_marker(before)) return ReferenceStanding::opens_line;
  if ((before.ends_with(",") || before.ends_with(";")) &&
      reference_ends_with_closing_marker(reference_without_trailing_blanks(before.substr(0, before.size() - 1)))) {
    return ReferenceStanding::opens_line;
  }
  for (std::string_view mark : {":", "*", "-", ">", "#", "|", "```", "\uff1a"}) {
    if (before.ends_with(mark)) return ReferenceStanding::lead_in;
  }
  return ReferenceStanding::named;
}

// One tag's element: where its content begins and ends (npos while open), how its marker stands.
struct ReferenceElement {
  std::size_t begin = std::string_view::npos;
  std::size_t end = std::string_view::npos;
  ReferenceStanding standing = ReferenceStanding::named;
};

// The tag's markers in text order: the first closing marker that follows an open marker closes it;
// an opening marker replaces the open one when it stands at least as surely. While none has closed,
// the open marker is the element unless it follows words and either the text, leading white space
// left out, holds a line break or a space or punctuation mark comes right after the marker.
inline ReferenceElement reference_element(std::string_view text, const std::string& opening, const std::string& closing) {
  std::vector<std::pair<std::size_t, bool>> markers;  // position, closing
  for (std::size_t at = text.find(opening); at != std::string_view::npos; at = text.find(opening, at + 1)) {
    markers.emplace_back(at, false);
  }
  for (std::size_t at = text.find(closing); at != std::string_view::npos; at = text.find(closing, at + 1)) {
    markers.emplace_back(at, true);
  }
  std::sort(markers.begin(), markers.end());
  ReferenceElement open;
  for (const auto& [at, is_closing] : markers) {
    if (is_closing && open.begin != std::string_view::npos) {
      open.end = at;
      return open;
    }
    if (is_closing) continue;
    const ReferenceStanding standing = reference_standing(text, at);
    if (open.begin == std::string_view::npos || standing >= open.standing) open = {at + opening.size(), std::string_view::npos, standing};
  }
  if (open.begin == std::string_view::npos) return open;
  std::string_view visible = text;
  while (!visible.empty() && std::string_view(" \t\r\n").find(visible.front()) != std::string_view::npos) visible.remove_prefix(1);
  const bool broken = visible.find_first_of("\r\n") != std::string_view::npos;
  const std::string_view after = text.substr(open.begin, 1);
  const bool sentence = !after.empty() && std::string_view(" \t`'\",.;:)!?").find(after) != std::string_view::npos;
  if (open.standing == ReferenceStanding::named && (broken || sentence)) return {};
  return open;
}

// The elements of all tags, in table order; an open one not at a line's start that begins inside
// another tag's element is that element's text.
inline std::array<ReferenceElement, provider::stream_parser::kTags.size()> reference_elements(std::string_view text) {
  using provider::stream_parser::kTags;
  std::array<ReferenceElement, kTags.size()> found;
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    const std::string name(kTags[i].name);
    found[i] = reference_element(text, "<" + name + ">", "</" + name + ">");
  }
  std::array<ReferenceElement, kTags.size()> kept = found;
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (found[i].begin == std::string_view::npos || found[i].end != std::string_view::npos ||
        found[i].standing == ReferenceStanding::opens_line) {
      continue;
    }
    for (std::size_t other = 0; other < kTags.size(); ++other) {
      const ReferenceElement& o = found[other];
      if (other == i || o.begin == std::string_view::npos || o.begin >= found[i].begin) continue;
      if (o.end == std::string_view::npos || o.end > found[i].begin) kept[i] = {};
    }
  }
  return kept;
}

// Whether the text, trimmed, ends with a `<` that starts one of our markers and no `>` after it.
inline bool reference_ends_with_marker_start(std::string_view text) {
  const std::size_t last = text.rfind('<');
  if (last == std::string_view::npos || text.find('>', last) != std::string_view::npos) return false;
  const std::string_view tail = text.substr(last);
  for (const auto& tag : provider::stream_parser::kTags) {
    if (("<" + std::string(tag.name)).starts_with(tail) || ("</" + std::string(tag.name)).starts_with(tail)) return true;
  }
  return false;
}

inline provider::Sections reference_parse_tagged_output(std::string_view text) {
  using provider::Sections;
  Sections sections;
  bool any = false;
  bool open = false;
  const auto elements = reference_elements(text);
  for (std::size_t i = 0; i < provider::stream_parser::kTags.size(); ++i) {
    const ReferenceElement& element = elements[i];
    if (element.begin == std::string_view::npos) continue;
    std::string_view rest = text.substr(element.begin);
    std::string_view content;
    if (element.end != std::string_view::npos) {
      content = text.substr(element.begin, element.end - element.begin);
    } else {
      open = true;
      content = rest;
      std::size_t last = rest.rfind('<');
      if (last != std::string_view::npos && rest.find('>', last) == std::string_view::npos) {
        content = rest.substr(0, last);
      }
    }
    sections.*provider::stream_parser::kTags[i].field = unicode::trim(content);
    any = any || !(sections.*provider::stream_parser::kTags[i].field).empty();
  }
  if (!any && !open) {
    std::string trimmed = unicode::trim(text);
    if (reference_ends_with_marker_start(trimmed)) trimmed = unicode::trim(trimmed.substr(0, trimmed.rfind('<')));
    if (!trimmed.empty() && unicode::trim(text).front() != '<') sections.translation = trimmed;
  }
  return sections;
}

}  // namespace tolvenmarch::test
