// Feeds arbitrary bytes to the reader of telemetry.json, and checks that a file it accepts is
// written back to a text that reads as the same value, and that writing is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "telemetry/saved.h"

using namespace tolvenmarch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto saved = telemetry::read_saved(bytes);
  if (!saved) return 0;
  std::string text = telemetry::saved_text(*saved);
  auto again = telemetry::read_saved(text);
  if (!again || telemetry::saved_text(*again) != text) std::abort();
  return 0;
}
