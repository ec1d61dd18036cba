// WAV file input: a 16-bit PCM WAV file read whole into the audio the capture delivers (32-bit
// float samples, mono, 16,000 a second), with the mono mix and the linear resampler it uses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tolvenmarch::wav {

inline constexpr std::uint32_t kTargetRate = 16000;
// Lower rates are refused: they carry no speech, and resampling them up would multiply the file's
// size in memory (a rate of 1 would ask for 16,000 samples per frame).
inline constexpr std::uint32_t kMinRate = 1000;

// What a file may cost in memory: the file is read whole, and its audio is held whole at 16 kHz.
// A larger file is refused ("{path}: file too large") instead of running the process out of memory.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;   // 1 GiB
inline constexpr std::uint64_t kMaxSamples = std::uint64_t{4} * 3600 * kTargetRate;  // 4 hours

// The sample data of a file's first usable `data` chunk: interleaved signed 16-bit little-endian
// frames (whole frames only), with the channel count and rate its `fmt ` chunk gave.
struct PcmData {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::span<const std::uint8_t> frames;
};

// Finds the sample data in a file's bytes; nothing when the content is not a 16-bit PCM WAV file
// (its rate below kMinRate included).
std::optional<PcmData> find_pcm(std::span<const std::uint8_t> file);

// Reads the file at `path` into mono 16 kHz samples. Errors: "{path}: {system text} (os error N)"
// when the file cannot be read, "{path}: not a 16-bit PCM WAV file" for any fault of its content,
// "{path}: file too large" past the limits above.
Result<std::vector<float>> read_wav(const std::string& path);

// Decodes a file already in memory; `path` only names it in the error.
Result<std::vector<float>> decode_wav(std::span<const std::uint8_t> file, std::string_view path);

// One sample per frame: the frame's samples, each divided by 32768, summed in channel order and
// divided by the channel count (single precision).
std::vector<float> mix_to_mono(const PcmData& pcm);

// How many 16 kHz samples the resampler makes of `length` samples at `rate`.
std::uint64_t resampled_length(std::uint64_t length, std::uint32_t rate);

// Linear interpolation between neighbouring samples to 16 kHz, for any input rate; a sample past
// the end counts as 0. At 16 kHz the samples are returned as they are.
std::vector<float> resample_16k(std::vector<float> samples, std::uint32_t rate);

// The mono mix and the resampling in one pass over the frames, without the full-rate mono copy;
// the same samples as resample_16k(mix_to_mono(pcm), pcm.rate).
std::vector<float> to_mono_16k(const PcmData& pcm);

}  // namespace tolvenmarch::wav
