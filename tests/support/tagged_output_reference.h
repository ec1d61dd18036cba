// A deliberately plain second reading of tagged answers, substring searches per marker, straight
// from the rules. Tests and the fuzz target compare the real parser with it.
#pragma once

#include <string>
#include <string_view>

#include "provider/stream_parser.h"
#include "util/unicode.h"

namespace tolvenmarch::test {

// Whether the text before `at`, its trailing spaces and tabs left out, is empty or ends with a line
// break or with one of the closing markers.
inline bool reference_opens_line(std::string_view text, std::size_t at) {
  std::string_view before = text.substr(0, at);
  while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.remove_suffix(1);
  if (before.empty() || before.back() == '\n' || before.back() == '\r') return true;
  for (const auto& tag : provider::stream_parser::kTags) {
    if (before.ends_with("</" + std::string(tag.name) + ">")) return true;
  }
  return false;
}

// Where the tag's element opens: the first opening marker that its closing marker follows before the
// next opening marker of the same tag; failing that, the last opening marker, when it opens a line.
inline std::size_t reference_element(std::string_view text, const std::string& opening, const std::string& closing) {
  for (std::size_t at = text.find(opening); at != std::string_view::npos; at = text.find(opening, at + 1)) {
    const std::size_t close = text.find(closing, at + opening.size());
    const std::size_t next = text.find(opening, at + opening.size());
    if (close != std::string_view::npos && (next == std::string_view::npos || close < next)) return at;
  }
  const std::size_t last = text.rfind(opening);  // no closing marker follows it, or it would pair above
  if (last == std::string_view::npos || !reference_opens_line(text, last)) return std::string_view::npos;
  return last;
}

inline provider::Sections reference_parse_tagged_output(std::string_view text) {
  using provider::Sections;
  Sections sections;
  bool any = false;
  for (const auto& [name, field] : provider::stream_parser::kTags) {
    const std::string opening = "<" + std::string(name) + ">";
    const std::string closing = "</" + std::string(name) + ">";
    std::size_t at = reference_element(text, opening, closing);
    if (at == std::string_view::npos) continue;
    std::string_view rest = text.substr(at + opening.size());
    std::size_t end = rest.find(closing);
    std::string_view content;
    if (end != std::string_view::npos) {
      content = rest.substr(0, end);
    } else {
      content = rest;
      std::size_t last = rest.rfind('<');
      if (last != std::string_view::npos && rest.find('>', last) == std::string_view::npos) {
        content = rest.substr(0, last);
      }
    }
    sections.*field = unicode::trim(content);
    any = any || !(sections.*field).empty();
  }
  if (!any) {
    std::string trimmed = unicode::trim(text);
    if (trimmed.empty() || trimmed.front() != '<') sections.translation = trimmed;
  }
  return sections;
}

}  // namespace tolvenmarch::test
