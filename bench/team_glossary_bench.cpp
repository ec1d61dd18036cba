// Reading team glossary files: a plain file at the 16 MiB cap, and a small file of nested anchors
// whose aliases written out reach the reader's limit. Reports the peak resident memory of the
// process next to the time (the plain file's text alone is 16 MiB).
#include <sys/resource.h>

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "glossary/team_glossary.h"

namespace {

using namespace tolvenmarch;

const std::string& plain_file() {
  static const std::string text = [] {
    std::string out = "project: Bench\nterms:\n";
    for (int i = 0; out.size() < team_glossary::kMaxFileBytes - 64; ++i)
      out += fmt::format("- ja: 用語{}\n  vi: thuật ngữ {}\n", i, i);
    return out;
  }();
  return text;
}

std::string nested_anchor_file() {
  std::string out = "l0: &l0 {ja: 画面, vi: màn hình}\n";
  for (int level = 1; level <= 15; ++level) out += fmt::format("l{0}: &l{0} [*l{1}, *l{1}]\n", level, level - 1);
  return out + "terms: *l15\n";
}

void report_peak(benchmark::State& state) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ReadPlainTeamFile16MiB(benchmark::State& state) {
  const std::string& text = plain_file();
  for (auto _ : state) {
    auto parsed = team_glossary::parse_glossary_file(text);
    if (!parsed) state.SkipWithError("the plain file did not read");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  report_peak(state);
}
BENCHMARK(BM_ReadPlainTeamFile16MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadNestedAnchorTeamFile(benchmark::State& state) {
  const std::string text = nested_anchor_file();
  for (auto _ : state) {
    auto parsed = team_glossary::parse_glossary_file(text);
    benchmark::DoNotOptimize(parsed);
  }
  report_peak(state);
}
BENCHMARK(BM_ReadNestedAnchorTeamFile)->Unit(benchmark::kMillisecond);

}  // namespace
