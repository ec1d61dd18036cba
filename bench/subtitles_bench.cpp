// The subtitles bar's click-through pass, which runs every 60 ms for the life of the program: its
// cost while the bar is hidden (one look at the state under its lock; the program's thread sleeps
// instead while the bar is hidden) and while it is shown with the cursor resting over it
// (the cursor, the frame, the wanted setting, no change sent). The counter `share_of_a_core` is the
// pass's time divided by the 60 ms period: the thread's part of one core.
// Beside it, the stand-alone bar's reader of its parent's lines given one line of 16, 64 and 256 MB
// (refused past the limit, its head kept) followed by a short line, from a file.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"
#include "subtitles/bar/line_reader.h"
#include "subtitles/subtitles.h"
#include "util/clock.h"

namespace {

using namespace tolvenmarch;

struct BarBench {
  BarBench() {
    auto owned = std::make_unique<shell::SimEventLoop>();
    loop = owned.get();
    app = std::make_unique<shell::App>(std::move(owned), std::make_unique<shell::SimWindowFactory>(),
                                       shell::AppOptions{.clock = clock});
    sim.desktop->set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}});
    sim.desktop->set_cursor(platform::Point{960, 930});
    auto window = app->create_window(subtitles::window_options());
    bar = subtitles::attach(*app, *window, sim.desktop, clock, [](std::string_view) { return std::nullopt; });
    loop->pump();
  }
  std::shared_ptr<clock::Clock> clock = std::make_shared<clock::SystemClock>();
  platform::sim::SimPlatform sim = platform::sim::make();
  shell::SimEventLoop* loop = nullptr;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<subtitles::SubtitlesBar> bar;
};

// Seconds per pass, and the pass's time over the period (elapsed / (passes × period)).
void report_share(benchmark::State& state) {
  const double period_s = std::chrono::duration<double>(subtitles::kClickThroughPeriod).count();
  const auto passes = static_cast<double>(state.iterations());
  state.counters["seconds_per_pass"] = benchmark::Counter(passes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["share_of_a_core"] =
      benchmark::Counter(passes * period_s, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ClickThroughPassHidden(benchmark::State& state) {
  BarBench bench;
  for (auto _ : state) bench.bar->update_click_through();
  report_share(state);
}
BENCHMARK(BM_ClickThroughPassHidden);

void BM_ClickThroughPassShown(benchmark::State& state) {
  BarBench bench;
  bench.bar->show();
  bench.loop->pump();
  bench.bar->update_click_through();  // the first pass applies the setting; the timed ones find it applied
  bench.loop->pump();
  for (auto _ : state) bench.bar->update_click_through();
  report_share(state);
}
BENCHMARK(BM_ClickThroughPassShown);

void BM_BarReadsAHugeLine(benchmark::State& state) {
  const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
  const auto file = std::filesystem::temp_directory_path() / ("tolvenmarch-bench-line-" + std::to_string(::getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(1024 * 1024, 'x');
    for (std::size_t n = 0; n < megabytes; ++n) out << block;
    out << "\n{\"type\":\"show\"}\n";
  }
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    subtitles::bar::LineReader reader(fd);
    auto huge = reader.next();
    auto show = reader.next();
    ::close(fd);
    if (!huge || !huge->too_long || !show || show->text != "{\"type\":\"show\"}") {
      state.SkipWithError("the lines were not read as expected");
      break;
    }
  }
  std::filesystem::remove(file);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * megabytes * 1024 * 1024));
}
BENCHMARK(BM_BarReadsAHugeLine)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
