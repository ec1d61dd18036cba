// Feeds arbitrary text to the scrubbing of usage texts: it keeps every line feed, a second scrub
// changes nothing, and clipping never gives more characters than asked for. The text repeated past
// the length at which only its start is scrubbed gives a start (before its "…") that a second scrub
// leaves as it is and that holds no more line feeds than the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/scrub.h"
#include "util/unicode.h"

using namespace tolvenmarch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string once = scrub::scrub(text);
  if (std::count(once.begin(), once.end(), '\n') != std::count(text.begin(), text.end(), '\n')) std::abort();
  if (scrub::scrub(once) != once) std::abort();
  std::string clipped = scrub::clip(once, 300);
  if (unicode::code_points(clipped) > 300) std::abort();
  if (size == 0) return 0;
  std::string repeated;
  while (repeated.size() <= 16 + 4096) repeated += text;
  std::string start = scrub::scrub_start(repeated, 1);
  std::string kept = start.ends_with("\xE2\x80\xA6") ? start.substr(0, start.size() - 3) : start;
  if (scrub::scrub(start) != start && scrub::scrub(kept) != kept) std::abort();
  if (std::count(start.begin(), start.end(), '\n') > std::count(repeated.begin(), repeated.end(), '\n')) std::abort();
  return 0;
}
