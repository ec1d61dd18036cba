// Scrubbing runs of the characters that once made it take time growing with the square of the
// text's length ("=", "a=", "key=": each "=" looked for its value's end; "/home/a": each folder mark
// searched the rest of the line for the other marks; "eyJ:": each web token's header counted the dots
// after it; "h://a:b@": a chain of addresses with passwords, scrubbed again pass by pass), at 1, 4
// and 16 MiB: the time per byte stays the same.
#include <cstddef>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "util/scrub.h"

namespace {

using namespace tolvenmarch;

void BM_ScrubRun(benchmark::State& state, std::string_view unit) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::string text;
  text.reserve(bytes);
  while (text.size() + unit.size() <= bytes) text += unit;
  for (auto _ : state) benchmark::DoNotOptimize(scrub::scrub(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

#define SCRUB_RUN(name, unit)                                                                      \
  BENCHMARK_CAPTURE(BM_ScrubRun, name, std::string_view(unit))                                     \
      ->RangeMultiplier(4)->Range(1 << 20, 16 << 20)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)

SCRUB_RUN(equals, "=");
SCRUB_RUN(a_equals, "a=");
SCRUB_RUN(key_equals, "key=");
SCRUB_RUN(home_a, "/home/a");
SCRUB_RUN(eyJ_colon, "eyJ:");
SCRUB_RUN(address_chain, "h://a:b@");

}  // namespace
