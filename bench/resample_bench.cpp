// One hour of 48 kHz stereo 16-bit audio mixed to mono and resampled to 16 kHz, as a WAV file of
// a recorded meeting is read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "wav.h"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kSeconds = 3600;

const std::vector<std::uint8_t>& hour_of_stereo() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out(kSeconds * kRate * kChannels * 2);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < out.size(); ++i) {
      noise = noise * 1103515245u + 12345u;
      out[i] = static_cast<std::uint8_t>(noise >> 16);
    }
    return out;
  }();
  return bytes;
}

void BM_MixAndResampleHourOf48kStereo(benchmark::State& state) {
  const auto& bytes = hour_of_stereo();
  tolvenmarch::wav::PcmData pcm{kChannels, kRate, bytes};
  for (auto _ : state) {
    auto out = tolvenmarch::wav::to_mono_16k(pcm);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixAndResampleHourOf48kStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
