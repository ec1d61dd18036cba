// Feeds arbitrary bytes as a page's frame through the desktop program's own command layer: the sim
// shell with the four windows, set up as the program sets itself up, and the command table the
// program installs. The frame comes from one of the windows (chosen by the input's size) and the
// loop is pumped after it, so UI bodies and answers run too. Task bodies answer from the runtime's
// pools; the next input pumps what they posted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_wiring.h"
#include "app/desktop_features.h"
#include "app/startup.h"
#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"
#include "util/clock.h"
#include "util/runtime.h"

using namespace tolvenmarch;

namespace {

constexpr const char* kLabels[] = {"main", "popup", "quickbar", "subtitles"};

struct Program {
  Program() {
    char folder_template[] = "/tmp/bridge_fuzz.XXXXXX";
    const char* folder = mkdtemp(folder_template);
    if (!folder) std::abort();
    std::string home = folder;
    static std::string made;  // removed when the fuzzer ends
    made = home;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    env = env::fixed({{"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"}, {"XDG_DATA_HOME", home + "/data"},
                      {"XDG_CACHE_HOME", home + "/cache"}});
    shell::AppOptions options;
    options.runtime = std::make_shared<runtime::Runtime>(runtime::Options{.task_threads = 2, .blocking_threads = 2});
    options.clock = clock;
    auto sim_loop = std::make_unique<shell::SimEventLoop>();
    loop = sim_loop.get();
    app = std::make_unique<shell::App>(std::move(sim_loop), std::make_unique<shell::SimWindowFactory>(), std::move(options));
    platform = desktop.platform();
    features = std::make_shared<app::DesktopFeatures>(*app, platform);
    if (!app::install_commands(*app, platform, features, env, std::nullopt, {})) std::abort();
    if (!app->create_window(shell::main_window_options())) std::abort();
    app::SetupContext context{*app, app->runtime(), clock, platform, features, env, {"tolvenmarch", "--background"},
                              settings::Profile::linux, /*log_to_stdout=*/false};
    if (!app::setup(context)) std::abort();
    loop->pump();
    for (const char* label : kLabels)
      if (!app->window(label)) std::abort();
  }

  shell::SimWindow& window(const char* label) { return static_cast<shell::SimWindow&>(*app->window(label)); }

  env::Env env;
  std::shared_ptr<clock::VirtualClock> clock = std::make_shared<clock::VirtualClock>();
  platform::sim::SimPlatform desktop = platform::sim::make(clock);
  platform::Platform platform;
  std::shared_ptr<app::DesktopFeatures> features;
  shell::SimEventLoop* loop = nullptr;
  std::unique_ptr<shell::App> app;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Made once and kept for the run: setting up is far slower than one frame.
  static Program* program = new Program();
  std::string_view frame(reinterpret_cast<const char*>(data), size);
  for (const char* label : kLabels) program->window(label).clear();
  program->window(kLabels[size % 4]).page_sends(frame);
  program->loop->pump();
  return 0;
}
