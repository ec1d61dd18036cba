// Feeds arbitrary text to the scrubbing of usage texts: it keeps every line feed, a second scrub
// changes nothing, and clipping never gives more characters than asked for.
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
  return 0;
}
