// Start-up on the simulated desktop: from an empty shell with its hidden main window to the end of
// setup (logging, settings, history.db created, the three hidden windows, the visibility decision),
// in fresh folders each time, as on a first start.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/startup.h"
#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"
#include "util/runtime.h"

namespace {

using namespace tolvenmarch;

void BM_SetupOnSimulatedDesktop(benchmark::State& state) {
  auto root = std::filesystem::temp_directory_path() / "tolvenmarch-startup-bench";
  auto platform = platform::sim::make().platform();
  auto clock = std::make_shared<clock::SystemClock>();
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto home = root / std::to_string(run++);
    std::filesystem::remove_all(home);
    auto loop = std::make_unique<shell::SimEventLoop>();
    auto* loop_ptr = loop.get();
    auto shell_app = std::make_unique<shell::App>(std::move(loop), std::make_unique<shell::SimWindowFactory>());
    (void)shell_app->create_window(shell::main_window_options());
    auto runtime = std::make_unique<runtime::Runtime>(runtime::Options{.task_threads = 2, .blocking_threads = 2});
    loop_ptr->pump();
    auto features = std::make_shared<app::Features>();
    app::SetupContext context{*shell_app, *runtime, clock, platform, features,
                              env::fixed({{"HOME", home.string()}}), {"tolvenmarch"}, settings::Profile::linux, false};
    state.ResumeTiming();
    auto result = app::setup(context);
    loop_ptr->pump();
    if (!result) state.SkipWithError(result.error().c_str());
    state.PauseTiming();
    runtime.reset();  // its tasks use the shell: joined first
    shell_app.reset();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_SetupOnSimulatedDesktop)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
