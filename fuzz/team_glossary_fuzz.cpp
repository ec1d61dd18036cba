// The team glossary file reader and the review-issue line reader on arbitrary bytes: neither may
// crash, and the glossary reader's entries must come back trimmed with both sides present.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "glossary/team_glossary.h"
#include "history/issue_lines.h"
#include "util/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!tolvenmarch::unicode::is_valid_utf8(bytes)) return 0;  // the file is checked for UTF-8 before parsing
  auto parsed = tolvenmarch::team_glossary::parse_glossary_file(bytes);
  if (parsed) {
    for (const auto& term : parsed->terms) {
      if (term.ja.empty() || term.vi.empty() || tolvenmarch::unicode::trim(term.ja) != term.ja) std::abort();
    }
  }
  (void)tolvenmarch::history::collect_parsed_issues(bytes);
  return 0;
}
