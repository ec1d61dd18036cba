/*
 * Turns a WAV file into mono 16 kHz floats in three steps: read_file loads the bytes under a size
 * limit, find_pcm walks the RIFF chunks to a view of the sample data, and to_mono_16k mixes and
 * resamples that view. decode_wav joins the last two and checks the output length between them,
 * before the output is allocated. PcmData only points into the file's bytes, so these must outlive
 * it. The mixing functions divide by the channel count and rely on find_pcm having refused zero.
 */
#include "wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/os_error.h"
#include "util/unique_fd.h"

namespace tolvenmarch::wav {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::size_t kFmtBodyUsed = 16;

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Callers make sure that the tag's bytes lie inside the span; nothing is checked here.
bool has_tag(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag) {
  return std::memcmp(bytes.data() + at, tag.data(), tag.size()) == 0;
}

// One frame's samples, each over 32768, summed in channel order and divided by the channel count.
float mix_frame(const std::uint8_t* frame, std::size_t channels) {
  float sum = 0.0f;
  for (std::size_t c = 0; c < channels; ++c, frame += 2) {
    // Through uint16_t first, so that the top bit becomes the sign: bytes 00 80 give 0x8000, then
    // -32768, then -1.0.
    auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(frame[0] | (frame[1] << 8)));
    sum += static_cast<float>(sample) / 32768.0f;
  }
  return sum / static_cast<float>(channels);
}

// Linear interpolation of `length` input samples at `rate` to 16 kHz; `sample_at(k)` gives input
// sample k (asked only for k < length, a sample past the end counts as 0).
template <class SampleAt>
std::vector<float> resample_linear(std::size_t length, std::uint32_t rate, SampleAt sample_at) {
  const double ratio = static_cast<double>(rate) / kTargetRate;
  const auto n = static_cast<std::size_t>(resampled_length(length, rate));
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Position of output i, counted in input samples. At 8 kHz the ratio is 0.5, so i = 1 gives p
    // = 0.5, k = 0, f = 0.5: the mean of samples 0 and 1. With two input samples, i = 3 gives p =
    // 1.5 and fades sample 1 halfway to 0.
    double p = static_cast<double>(i) * ratio;
    auto k = static_cast<std::size_t>(p);
    auto f = static_cast<float>(p - static_cast<double>(k));
    float a = k < length ? sample_at(k) : 0.0f;
    float b = k + 1 < length ? sample_at(k + 1) : 0.0f;
    out[i] = b * f + (1.0f - f) * a;
  }
  return out;
}

constexpr std::string_view kTooLarge = "file too large";

// The whole file, or why it could not be read (the system's description, or "file too large"). The
// size is checked before anything is read, and again while reading, since a device or a pipe
// has no size of its own.
Result<std::vector<std::uint8_t>> read_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) return fail(std::string(kTooLarge));
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  std::uint8_t block[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxFileBytes) return fail(std::string(kTooLarge));
    bytes.insert(bytes.end(), block, block + got);
  }
}

}  // namespace

std::optional<PcmData> find_pcm(std::span<const std::uint8_t> file) {
  if (file.size() < kHeaderSize || !has_tag(file, 0, "RIFF") || !has_tag(file, 8, "WAVE")) return std::nullopt;
  PcmData pcm;
  std::uint16_t bits = 0;
  std::size_t at = kHeaderSize;
  // `at` never passes the end of the file, since a step longer than body_left leaves the loop; the
  // unsigned subtraction cannot wrap.
  while (file.size() - at >= kChunkHeaderSize) {
    std::uint32_t size = read_u32(file, at + 4);
    std::size_t body = at + kChunkHeaderSize;
    std::size_t body_left = file.size() - body;
    if (has_tag(file, at, "fmt ")) {
      if (body_left < kFmtBodyUsed) return std::nullopt;
      pcm.channels = read_u16(file, body + 2);
      pcm.rate = read_u32(file, body + 4);
      bits = read_u16(file, body + 14);
    } else if (has_tag(file, at, "data")) {
      // bits is still 0 when no `fmt ` chunk came before, so a `data` chunk ahead of its format is
      // refused.
      if (bits != 16 || pcm.channels == 0 || pcm.rate < kMinRate) return std::nullopt;
      // A declared size past the end of the file is cut to the bytes present, then to whole
      // frames: 10 bytes of stereo keep 8.
      std::size_t length = std::min<std::size_t>(size, body_left);
      std::size_t frame_bytes = 2 * std::size_t{pcm.channels};
      pcm.frames = file.subspan(body, length - length % frame_bytes);
      return pcm;
    }
    // Chunks start at even offsets, so an odd size is followed by one padding byte: size 5 steps
    // 6.
    std::size_t step = std::size_t{size} + (size % 2);
    if (step > body_left) break;
    at = body + step;
  }
  return std::nullopt;
}

std::uint64_t resampled_length(std::uint64_t length, std::uint32_t rate) {
  if (rate == kTargetRate) return length;
  const double ratio = static_cast<double>(rate) / kTargetRate;
  // Rounds down: 100 samples at 48 kHz have a ratio of 3 and give 33.
  return static_cast<std::uint64_t>(static_cast<double>(length) / ratio);
}

std::vector<float> mix_to_mono(const PcmData& pcm) {
  const std::size_t frame_bytes = 2 * std::size_t{pcm.channels};
  std::vector<float> mono(pcm.frames.size() / frame_bytes);
  const std::uint8_t* frame = pcm.frames.data();
  for (std::size_t i = 0; i < mono.size(); ++i, frame += frame_bytes) mono[i] = mix_frame(frame, pcm.channels);
  return mono;
}

std::vector<float> resample_16k(std::vector<float> samples, std::uint32_t rate) {
  if (rate == kTargetRate) return samples;
  return resample_linear(samples.size(), rate, [&](std::size_t k) { return samples[k]; });
}

std::vector<float> to_mono_16k(const PcmData& pcm) {
  if (pcm.rate == kTargetRate) return mix_to_mono(pcm);
  const std::size_t frame_bytes = 2 * std::size_t{pcm.channels};
  // When the rate goes up, the same frame is mixed again for each output sample that falls near
  // it; that costs time but no buffer.
  return resample_linear(pcm.frames.size() / frame_bytes, pcm.rate, [&](std::size_t k) {
    return mix_frame(pcm.frames.data() + k * frame_bytes, pcm.channels);
  });
}

Result<std::vector<float>> decode_wav(std::span<const std::uint8_t> file, std::string_view path) {
  auto pcm = find_pcm(file);
  if (!pcm) return fail(fmt::format("{}: not a 16-bit PCM WAV file", path));
  const std::uint64_t frames = pcm->frames.size() / (2 * std::size_t{pcm->channels});
  // Matters most at low rates, where a small file grows: at 1000 Hz each frame becomes 16 samples,
  // so 14,400,001 frames already exceed the limit of 230,400,000.
  if (resampled_length(frames, pcm->rate) > kMaxSamples) return fail(fmt::format("{}: {}", path, kTooLarge));
  return to_mono_16k(*pcm);
}

Result<std::vector<float>> read_wav(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return fail(fmt::format("{}: {}", path, bytes.error()));
  return decode_wav(*bytes, path);
}

}  // namespace tolvenmarch::wav
