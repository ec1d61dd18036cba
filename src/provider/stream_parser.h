// Splits a model's tagged answer (complete or still streaming) into the eight sections the pages
// show: <translation>…</translation>, <back_translation>, <notes>, <verdict>, <issues>,
// <suggestion>, <suggestion_vi>, <advice>. A pure function of the text: no state, no failure.
// Back ends keep the whole answer so far and parse it again after every piece they receive.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "records/stream_event.h"
#include "records/translate_request.h"

namespace tolvenmarch::provider {
using records::Sections;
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

// The sections of the answer text so far. A section is its tag's element, whatever stands before its
// opening marker on its line (a few words, a label, a list or quote mark, a fence, another tag): the
// first opening marker that the tag's closing marker follows or, while there is none, the open one,
// which a cut-off answer ends with. A tag named in a sentence is plain text: one after words that the
// sentence goes on from, or once a line break has come, and one inside another element. Untagged
// text counts as the translation until the first tag opens, without a marker partly received at its
// end.
Sections parse_tagged_output(std::string_view text);

// Appends `piece` to the attempt's answer buffer and parses the whole buffer.
Sections append_and_parse(std::string& buffer, std::string_view piece);

// Whether `text` holds an element, as the sections read it, of one of the tags the answer to a
// request of `direction` is written in, as the prompt asks for them: a translation's <translation>
// and <back_translation>; a review's <verdict>, <suggestion>, <suggestion_vi> and <issues>; writing
// advice's <advice>. A tag named inside a sentence is no element.
bool carries_answer_tags(std::string_view text, records::Direction direction);

}  // namespace tolvenmarch::provider::stream_parser
