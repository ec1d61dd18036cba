// The answer parser on any bytes: it must never crash, its sections are parts of the text, and it
// agrees with the plain one-search-per-marker reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "provider/stream_parser.h"
#include "../tests/support/tagged_output_reference.h"

using tolvenmarch::provider::Sections;
using tolvenmarch::provider::stream_parser::append_and_parse;
using tolvenmarch::provider::stream_parser::parse_tagged_output;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Sections whole = parse_tagged_output(text);
  for (const auto& tag : tolvenmarch::provider::stream_parser::kTags) {
    const std::string& field = whole.*tag.field;
    if (field.size() > text.size() || text.find(field) == std::string_view::npos) std::abort();
  }

  if (!(whole == tolvenmarch::test::reference_parse_tagged_output(text))) std::abort();

  // Streamed in two pieces, the final parse sees the same text.
  std::string buffer;
  append_and_parse(buffer, text.substr(0, size / 2));
  if (!(append_and_parse(buffer, text.substr(size / 2)) == whole)) std::abort();
  return 0;
}
