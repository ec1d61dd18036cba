// Replacing the installed program with a downloaded, already verified update package, and starting
// the new program once this run has ended.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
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

  // Why a new program did not run. `broken`: it failed by itself (an exit status, a crash, a missing
  // library), so this version cannot run here. `stopped`: it ended by a signal from outside (a kill, a
  // logout) or by its own choice with status 0, which shows nothing against it. `slow`: it did not
  // finish starting in time (it may have waited for the user, a keyring prompt). `refused`: it started,
  // but the install folder could not be exchanged for its own (a mount point, a folder the system
  // keeps in place), which shows nothing against the version and holds for any other one too.
  enum class StartFailureKind { broken, stopped, slow, refused };
  struct StartFailure {
    StartFailureKind kind = StartFailureKind::broken;
    std::string why;
    bool operator==(const StartFailure&) const = default;
  };

  // Told why the new program did not run, once the previous one is in place again and before it is
  // started.
  using OnPreviousBack = std::function<void(const StartFailure& failure)>;

  // Called once the event loop has ended and the single-instance claim is released: starts the
  // installed program with `args` (the program path first) and waits, bounded, until it reports
  // that its setup has finished; then this process may end. When it ends first or does not report
  // in time, the installation is left as it was before the update, `previous_back` is told why,
  // and the previous program is started in place of this process. Returns only when nothing could
  // be started.
  virtual Result<void> start_again(const std::vector<std::string>& args, const OnPreviousBack& previous_back) = 0;

  // Whether this copy can be replaced at all; checked before anything is downloaded.
  virtual bool can_replace() const { return true; }

  // Why the file system beside the installation cannot take an update (it cannot swap two folders
  // in one step, as an install needs), found out anew by trying it there; none when it can. Asked
  // before anything is downloaded, at every check and install, so a file system that changes is
  // seen at the next one. Touches the disk: not on the event loop's thread.
  virtual std::optional<std::string> probe_refusal() { return std::nullopt; }
  // What the last try (a probe, or an install's own) found; none before any. Quick, any thread.
  virtual std::optional<std::string> known_refusal() const { return std::nullopt; }
  // A new program was refused the install folder's place for `why`, which no probe foresaw: every
  // probe and `known_refusal` find it for the rest of this run. Any thread.
  virtual void keep_refusal(std::string why) { (void)why; }

  // Once this run has started: removes what earlier installs left (a half-unpacked update, the
  // program the running one replaced). Any thread; slow on a large tree.
  virtual void tidy() {}

  // Once this run has finished its setup: after an update, the new program takes the place of the
  // one that started it and tells it so, or could not: `refused`, the install folder cannot be
  // exchanged (it holds for any version); `failed`, for a cause that shows nothing against the
  // folder or the version (a folder gone). This run must then end, and the program that waits runs
  // on. Any thread, not the event loop's (it may touch the disk); once.
  enum class StartReport { none, took_place, refused, failed };
  virtual StartReport report_started() { return StartReport::none; }
  // Whether this run is a new program that has not yet taken the installation's place (the one that
  // started it waits for its report). Any thread.
  virtual bool on_trial() const { return false; }

  // Any thread: the install asks for a restart before it quits the event loop; the program's run
  // looks at it once the loop has ended.
  void ask_restart() { restart_asked_.store(true); }
  bool restart_asked() const { return restart_asked_.load(); }

 private:
  std::atomic<bool> restart_asked_{false};
};

}  // namespace tolvenmarch::platform
