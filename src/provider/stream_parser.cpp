#include "provider/stream_parser.h"

#include <array>
#include <string>

#include "util/unicode.h"

namespace tolvenmarch::provider::stream_parser {
namespace {

struct Tag {
  std::string_view name;
  std::string Sections::*field;
};

// The order matters only for reading; every tag is looked up independently in the whole text.
constexpr std::array<Tag, 8> kTags{{
    {"advice", &Sections::advice},
    {"translation", &Sections::translation},
    {"back_translation", &Sections::back_translation},
    {"notes", &Sections::notes},
    {"verdict", &Sections::verdict},
    {"issues", &Sections::issues},
    {"suggestion", &Sections::suggestion},
    {"suggestion_vi", &Sections::suggestion_vi},
}};

// The content of a section whose closing marker has not arrived yet: everything, except a trailing
// `<` that no `>` follows (the start of a marker still on its way).
std::string_view open_content(std::string_view rest) {
  std::size_t last_open = rest.rfind('<');
  if (last_open != std::string_view::npos && rest.find('>', last_open) == std::string_view::npos) {
    return rest.substr(0, last_open);
  }
  return rest;
}

std::string section_content(std::string_view text, std::string_view name) {
  std::string opening = "<";
  opening.append(name).push_back('>');
  std::size_t at = text.find(opening);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + opening.size());

  std::string closing = "</";
  closing.append(name).push_back('>');
  std::size_t end = rest.find(closing);
  std::string_view content = end == std::string_view::npos ? open_content(rest) : rest.substr(0, end);
  return unicode::trim(content);
}

bool all_empty(const Sections& s) {
  for (const Tag& tag : kTags) {
    if (!(s.*tag.field).empty()) return false;
  }
  return true;
}

}  // namespace

Sections parse_tagged_output(std::string_view text) {
  Sections sections;
  for (const Tag& tag : kTags) sections.*tag.field = section_content(text, tag.name);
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

}  // namespace tolvenmarch::provider::stream_parser
