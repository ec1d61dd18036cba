// The WAV reader over arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <span>

#include "wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto samples = tolvenmarch::wav::decode_wav(std::span<const std::uint8_t>(data, size), "fuzz.wav");
  if (samples) {
    for (float s : *samples) {
      if (!(s >= -1.0001f && s <= 1.0001f)) __builtin_trap();  // interpolation of -1..1 stays in range
    }
  }
  return 0;
}
