// A deliberately plain second reading of tagged answers, one substring search per marker, straight
// from the documented steps. Tests and the fuzz target compare the real parser with it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "provider/stream_parser.h"
#include "util/unicode.h"

namespace tolvenmarch::test {

inline provider::Sections reference_parse_tagged_output(std::string_view text) {
  using provider::Sections;
  const std::array<std::pair<std::string_view, std::string Sections::*>, 8> tags{{
      {"advice", &Sections::advice},
      {"translation", &Sections::translation},
      {"back_translation", &Sections::back_translation},
      {"notes", &Sections::notes},
      {"verdict", &Sections::verdict},
      {"issues", &Sections::issues},
      {"suggestion", &Sections::suggestion},
      {"suggestion_vi", &Sections::suggestion_vi},
  }};
  Sections sections;
  bool any = false;
  for (const auto& [name, field] : tags) {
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
