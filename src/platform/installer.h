// Replacing the installed program with a downloaded, already verified update package, and starting
// the new program once this run has ended.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tolvenmarch::platform {

class Installer {
 public:
  virtual ~Installer() = default;

  // Puts the package in place of the installed program; on failure the installation is as before.
  // The error is one short text.
  virtual Result<void> install(std::string_view package) = 0;

  // Told why the new program did not run, once the previous one is back in place and before it is
  // started.
  using OnPreviousBack = std::function<void(const std::string& why)>;

  // Called once the event loop has ended and the single-instance claim is released: starts the
  // installed program with `args` (the program path first) and waits, bounded, until it reports
  // that its setup has finished; then this process may end. When it ends first or does not report
  // in time, the previous program is put back, `previous_back` is told why, and the previous
  // program is started in place of this process. Returns only when nothing could be started.
  virtual Result<void> start_again(const std::vector<std::string>& args, const OnPreviousBack& previous_back) = 0;

  // Whether this copy can be replaced at all; checked before anything is downloaded.
  virtual bool can_replace() const { return true; }

  // Once this run has started: removes what earlier installs left (a half-unpacked update, the
  // program the running one replaced). Any thread; slow on a large tree.
  virtual void tidy() {}

  // Once this run has finished its setup: tells the program that started it after an update, if
  // one waits for that. Any thread; once.
  virtual void report_started() {}

  // Any thread: the install asks for a restart before it quits the event loop; the program's run
  // looks at it once the loop has ended.
  void ask_restart() { restart_asked_.store(true); }
  bool restart_asked() const { return restart_asked_.load(); }

 private:
  std::atomic<bool> restart_asked_{false};
};

}  // namespace tolvenmarch::platform
