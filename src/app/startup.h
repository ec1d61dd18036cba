// Start-up: the setup step that builds every shared state, thread, window and tray element in a
// fixed order, decides whether the main window is shown, and installs its close handler. Logging,
// the folders, history.db, the hidden windows, the tray and showing the main window are fatal; every
// other failure is logged and leaves its feature off.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/features.h"
#include "platform/platform.h"
#include "settings/settings_store.h"
#include "util/clock.h"
#include "util/env.h"
#include "util/result.h"

namespace tolvenmarch::shell {
class App;
}
namespace tolvenmarch::runtime {
class Runtime;
}

namespace tolvenmarch::app {

inline constexpr std::chrono::hours kRetentionInterval{6};

struct SetupContext {
  shell::App& app;
  runtime::Runtime& runtime;
  std::shared_ptr<clock::Clock> clock;        // shared with the retention thread
  const platform::Platform& platform;
  std::shared_ptr<Features> features;         // shared with the background threads
  env::Env env;
  std::vector<std::string> args;
  settings::Profile profile = settings::Profile::linux;
  bool log_to_stdout = true;
};

// What setup decided about the main window, for the caller and for tests.
enum class Visibility { shown, hidden, hidden_hotkey_ran };

// Loop thread, once, right after the hidden main window exists. The error reads
// "error encountered during setup hook: {}" with the failed step's text.
Result<Visibility> setup(SetupContext& context);

// The whole start of the desktop program after the --version answer: the subtitle-bar branch,
// single instance, the shell, setup, the event loop. The process exit status.
int run(int argc, char** argv);

}  // namespace tolvenmarch::app
