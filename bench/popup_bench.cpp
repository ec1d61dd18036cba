// A hotkey press to the popup:open event on the simulated desktop: the global shortcut's handler,
// the hotkey table, the trigger, the capture job on the blocking pool (probe thread, simulated copy,
// clipboard save and restore), the direction rule and the show. With virtual time the capture's
// fixed waits cost nothing, so the figure is the program's own share; with the system clock it is
// the whole time the user waits on a responsive application.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/desktop_features.h"
#include "hotkeys/hotkeys.h"
#include "platform/sim/platform.h"
#include "popup/flow.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"
#include "util/clock.h"

namespace {

using namespace tolvenmarch;

double p95(const std::vector<double>& values) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  return sorted.empty() ? 0 : sorted[static_cast<std::size_t>(0.95 * static_cast<double>(sorted.size() - 1))];
}

struct PopupBench {
  explicit PopupBench(std::shared_ptr<clock::Clock> clock_) : clock(clock_), sim(platform::sim::make(clock_)) {
    char pattern[] = "/tmp/tolvenmarch-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    auto owned = std::make_unique<shell::SimEventLoop>();
    loop = owned.get();
    app = std::make_unique<shell::App>(std::move(owned), std::make_unique<shell::SimWindowFactory>(),
                                       shell::AppOptions{.clock = clock});
    shell::WindowOptions options;
    options.label = "popup";
    popup = std::static_pointer_cast<shell::SimWindow>(*app->create_window(options));
    app->states().manage(std::shared_ptr<settings::SettingsStore>(
        settings::SettingsStore::load(folder / "settings.json", {.profile = settings::Profile::linux})));
    app->states().manage(std::make_shared<hotkeys::HotkeyState>());
    popup::manage_popup(*app, sim.platform());
    features = std::make_unique<app::DesktopFeatures>(*app, sim.platform());
    sim.shortcuts->set_handler([this](const platform::Shortcut& s, platform::ShortcutState st, std::uint32_t t) {
      features->hotkey_pressed(s, st, t);
    });
    features->apply_hotkeys();
    const std::string text = "お疲れ様です。確認お願いします";
    sim.desktop->open({.id = 7, .pid = 70, .title = "general | Acme - Slack", .exe = "/usr/bin/slack", .content = text,
                       .selection = text});
    sim.accessibility->set_focused({platform::Editable::no, text, platform::Span{400, 100, 120}, std::nullopt});
    loop->pump();
  }
  ~PopupBench() {
    app->stop_runtime();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // One press; returns once popup:open reached the popup page.
  void press_and_wait(clock::VirtualClock* virtual_clock) {
    popup->clear();
    sim.shortcuts->press(platform::make_shortcut(platform::modifier::kCtrl | platform::modifier::kAlt, 0x4A));
    for (;;) {
      loop->pump();
      for (const auto& message : popup->delivered())
        if (message.find("\"popup:open\"") != std::string::npos) return;
      if (virtual_clock) {
        if (auto next = virtual_clock->wait_for_next_wake(std::chrono::milliseconds(0))) virtual_clock->advance(*next);
      }
    }
  }

  std::shared_ptr<clock::Clock> clock;
  platform::sim::SimPlatform sim;
  std::filesystem::path folder;
  shell::SimEventLoop* loop = nullptr;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<shell::SimWindow> popup;
  std::unique_ptr<app::DesktopFeatures> features;
};

void BM_HotkeyToPopupOpen_OwnShare(benchmark::State& state) {
  auto virtual_clock = std::make_shared<clock::VirtualClock>();
  PopupBench bench(virtual_clock);
  for (auto _ : state) bench.press_and_wait(virtual_clock.get());
}
BENCHMARK(BM_HotkeyToPopupOpen_OwnShare)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
    ->ComputeStatistics("p95", p95);

void BM_HotkeyToPopupOpen_SystemClock(benchmark::State& state) {
  PopupBench bench(std::make_shared<clock::SystemClock>());
  for (auto _ : state) bench.press_and_wait(nullptr);
}
BENCHMARK(BM_HotkeyToPopupOpen_SystemClock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)
    ->Repetitions(5)->ComputeStatistics("p95", p95);

}  // namespace
