// Splits a model's tagged answer (complete or still streaming) into the eight sections the pages
// show: <translation>…</translation>, <back_translation>, <notes>, <verdict>, <issues>,
// <suggestion>, <suggestion_vi>, <advice>. A pure function of the text: no state, no failure.
// Back ends keep the whole answer so far and parse it again after every piece they receive.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tolvenmarch::provider {

// The eight answer sections; each empty when absent, never missing.
struct Sections {
  std::string translation;
  std::string back_translation;
  std::string notes;
  std::string verdict;
  std::string issues;
  std::string suggestion;
  std::string suggestion_vi;
  std::string advice;
  bool operator==(const Sections&) const = default;
};

}  // namespace tolvenmarch::provider

namespace tolvenmarch::provider::stream_parser {

// A tag the model wraps one part of its answer in, and the section it fills.
struct Tag {
  std::string_view name;
  std::string Sections::*field;
};

// The eight tags; markers are `<name>` and `</name>` exactly, lower case, nothing else inside.
inline constexpr std::array<Tag, 8> kTags{{
    {"advice", &Sections::advice},
    {"translation", &Sections::translation},
    {"back_translation", &Sections::back_translation},
    {"notes", &Sections::notes},
    {"verdict", &Sections::verdict},
    {"issues", &Sections::issues},
    {"suggestion", &Sections::suggestion},
    {"suggestion_vi", &Sections::suggestion_vi},
}};

// The sections of the answer text so far. Untagged text counts as the translation until the first
// tag with content appears; a tag that is only partly received is never shown.
Sections parse_tagged_output(std::string_view text);

// Appends `piece` to the attempt's answer buffer and parses the whole buffer.
Sections append_and_parse(std::string& buffer, std::string_view piece);

}  // namespace tolvenmarch::provider::stream_parser
