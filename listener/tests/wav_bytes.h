// Builds WAV file contents piece by piece for the listener's tests: a RIFF header, `fmt ` and
// `data` chunks, or a whole 16-bit PCM file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvenmarch::test {

using Bytes = std::vector<std::uint8_t>;

inline void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_tag(Bytes& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

// "RIFF", a size of 0 (never read), "WAVE".
inline Bytes riff_header() {
  Bytes out;
  put_tag(out, "RIFF");
  put_u32(out, 0);
  put_tag(out, "WAVE");
  return out;
}

inline void put_fmt(Bytes& out, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                    std::uint16_t format = 1) {
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, format);
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * channels * bits / 8);
  put_u16(out, static_cast<std::uint16_t>(channels * bits / 8));
  put_u16(out, bits);
}

// A `data` chunk of the samples; its declared size may differ from what follows.
inline void put_data(Bytes& out, const std::vector<std::int16_t>& samples,
                     std::optional<std::uint32_t> declared = {}) {
  put_tag(out, "data");
  put_u32(out, declared.value_or(static_cast<std::uint32_t>(samples.size() * 2)));
  for (auto s : samples) put_u16(out, static_cast<std::uint16_t>(s));
}

// A 16-bit PCM file of interleaved samples.
inline Bytes wav_file(std::uint16_t channels, std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  Bytes out = riff_header();
  put_fmt(out, channels, rate, 16);
  put_data(out, samples);
  return out;
}

}  // namespace tolvenmarch::test
