// A deliberately plain second reading of tagged answers, one substring search per marker, straight
// from the documented steps. Tests and the fuzz target compare the real parser with it.
#pragma once

#include <string>
#include <string_view>

#include "provider/stream_parser.h"
#include "util/unicode.h"

namespace tolvenmarch::test {

inline provider::Sections reference_parse_tagged_output(std::string_view text) {
  using provider::Sections;
  Sections sections;
  bool any = false;
  for (const auto& [name, field] : provider::stream_parser::kTags) {
    const std::string opening = "<" + std::string(name) + ">";
    const std::string closing = "</" + std::string(name) + ">";
    std::size_t at = text.find(opening);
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
