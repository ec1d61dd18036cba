/*
 * Builds the app on the simulated or GTK platform, registers its shared states and command
 * handler, starts the test bridge if it is configured, and runs the event loop. Window creation is
 * posted as a job before the loop starts, so it runs inside run(), after the states and the
 * handler are in place. A window that cannot be created sets the exit status and asks the loop to
 * quit, while earlier failures return 1 before the loop runs.
 */
#include "shell/launch.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/gtk/gtk_desktop.h"
#include "shell/gtk/gtk_event_loop.h"
#include "shell/gtk/gtk_window.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"
#include "shell/test_bridge.h"

namespace tolvenmarch::shell {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable reads the same as one set to nothing; the check is needed because a
  // std::string must not be built from a null pointer.
  return value ? value : "";
}

std::vector<WindowOptions> start_windows(const std::string& test_page) {
  WindowOptions main = main_window_options();
  if (!test_page.empty()) main.page = test_page;
  WindowOptions popup{.label = "popup", .size = {440, 300}, .min_size = Size{360, 120}, .decorated = false,
                      .skip_taskbar = true};
  WindowOptions quickbar{.label = "quickbar", .size = {300, 40}, .resizable = false, .decorated = false,
                         .skip_taskbar = true, .always_on_top = true, .focus_on_show = false};
  WindowOptions subtitles{.label = "subtitles", .size = {760, 150}, .decorated = false, .skip_taskbar = true,
                          .always_on_top = true, .focus_on_show = false};
  return {main, popup, quickbar, subtitles};
}

std::unique_ptr<App> make_app(bool simulated) {
  if (simulated) return std::make_unique<App>(std::make_unique<SimEventLoop>(), std::make_unique<SimWindowFactory>());
  // GTK has to be initialised before its loop and window factory are built; null here makes
  // run_shell() report the display error.
  if (!gtk::init_gtk()) return nullptr;
  AppOptions options;
  options.open_in_browser = gtk::open_with_desktop;
  return std::make_unique<App>(std::make_unique<GtkEventLoop>(), std::make_unique<GtkWindowFactory>(),
                               std::move(options));
}

}  // namespace

int run_shell() {
  const bool simulated = environment("TOLVENMARCH_PLATFORM") == "sim";
  auto app = make_app(simulated);
  if (!app) {
    std::fputs("tolvenmarch: cannot open the display\n", stderr);
    return 1;
  }
  app->states().manage(std::make_shared<RequestCounter>());
  app->states().manage(std::make_shared<CoreServices>());
  app->bridge().set_handler(std::make_shared<CommandTable>(*app, command_specs()));

  std::unique_ptr<TestBridge> test_bridge;
  std::string test_page;
  if (const std::string setting = environment("TOLVENMARCH_TEST_BRIDGE"); !setting.empty()) {
    auto config = parse_test_bridge(setting);
    // A setting that does not parse and a bridge that does not start both end up in `started`, so
    // one check handles both.
    auto started = config ? TestBridge::start(*app, *config) : tl::unexpected(config.error());
    if (!started) {
      std::fprintf(stderr, "tolvenmarch: %s\n", started.error().c_str());
      return 1;
    }
    test_bridge = std::move(*started);
    test_page = environment("TOLVENMARCH_TEST_PAGE");
    std::printf("test bridge listening on 127.0.0.1:%u\n", static_cast<unsigned>(test_bridge->port()));
    // Flushed because stdout may be buffered when it is a pipe, and a driver that asked for port 0
    // learns the real port from this line.
    std::fflush(stdout);
  }

  int status = 0;
  // The job captures locals by reference, which holds because it runs within app->run() below,
  // while they are still alive.
  app->loop().post([&] {
    for (const WindowOptions& options : start_windows(test_page)) {
      auto created = app->create_window(options);
      if (!created) {
        std::fprintf(stderr, "tolvenmarch: could not create the %s window: %s\n", options.label.c_str(),
                     created.error().c_str());
        status = 1;
        app->quit();
        // The remaining windows are not attempted; run() returns once the quit takes effect, and
        // `status` carries the failure out.
        return;
      }
      if (options.label == "main" && !test_page.empty()) (*created)->show();
    }
  });
  app->run();
  // The bridge ends before `app` is destroyed, since its sessions and connections use the app.
  test_bridge.reset();
  return status;
}

}  // namespace tolvenmarch::shell
