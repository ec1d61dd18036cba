// The program's updater: decides the manifest address, checks it for a newer version, files the
// outcome in `UpdateState`, keeps the tray's update item in line and tells every window with
// "update:status". It answers the page commands update_status and update_check.
//
// The manifest address is the built-in kUpdateManifestUrl, or TOLVENMARCH_UPDATE_URL when set;
// blank turns updates off, a text that is no URL too (with a warning at every evaluation). Only
// https addresses are fetched, or http ones to a loopback host (the HTTP engine's rule); no
// redirect is followed. Each request has 30 s in all.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/engine.h"
#include "platform/installer.h"
#include "platform/notices.h"
#include "updates/attempt.h"
#include "updates/update_state.h"
#include "util/clock.h"
#include "util/env.h"

namespace tolvenmarch::shell {
class App;
class CommandTable;
}  // namespace tolvenmarch::shell

namespace tolvenmarch::updates {

inline constexpr std::string_view kUpdateManifestUrl = "https://releases.tolvenmarch.com/desktop/latest.json";
inline constexpr std::chrono::seconds kRequestLimit{30};
inline constexpr std::size_t kManifestMaxBytes = 1 << 20;
inline constexpr std::size_t kPackageMaxBytes = std::size_t{512} << 20;
inline constexpr std::chrono::seconds kFirstCheckDelay{30};
inline constexpr std::chrono::seconds kCheckInterval{21'600};
inline constexpr std::string_view kNothingToInstall = "Không có bản cập nhật";
inline constexpr std::string_view kCannotReplaceItself = "this copy of Tolvenmarch cannot replace itself";
inline constexpr std::string_view kOffInThisBuild = "updates are off in this build";
// The base64 of the minisign public key file that packages must be signed for; set at build time
// (TOLVENMARCH_UPDATE_PUBLIC_KEY), empty when the build has none.
extern const std::string_view kUpdatePublicKey;

// What the updater reaches outside itself.
struct UpdaterParts {
  // Not owned: the engine goes with the router; a check after that fails.
  std::weak_ptr<http::Engine> engine;
  env::Env env = env::process();
  // Whether this run is an installed Store package (no updates of our own then).
  std::function<bool()> packaged = [] { return false; };
  std::shared_ptr<clock::Clock> clock;
  std::string current_version = TOLVENMARCH_VERSION;
  std::string platform{platform_name()};
  std::string public_key{kUpdatePublicKey};
  // A copy of the settings (the scheduled checks read `autoUpdateCheck` before each one).
  std::function<nlohmann::json()> settings = [] { return nlohmann::json::object(); };
  // Each request as a whole: the manifest, and the package's whole download.
  std::chrono::milliseconds request_limit = kRequestLimit;
  // Puts a verified package in place and starts the new program; none: this copy cannot be
  // replaced.
  std::shared_ptr<platform::Installer> installer;
  // The record of an install that waits for its restart (update.json in the data folder); none:
  // no record is kept, and a restart that did not work goes unnoticed.
  std::optional<std::filesystem::path> attempt_file;
  // Tells the user that an installed update could not be started.
  std::shared_ptr<platform::Notices> notices;
};

// The package size a Content-Length value announces: an unsigned decimal number with an optional
// leading "+"; none for anything else.
std::optional<std::uint64_t> announced_size(std::optional<std::string_view> content_length);

using EventSink = std::function<void(const UpdateEvent&)>;

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  Updater(shell::App& app, UpdaterParts parts, std::shared_ptr<UpdateState> state);

  // The manifest address, evaluated anew; none in a Store build, for a blank setting (silently) or
  // for a text that is no URL (with the warning "bad update URL {u}: {e}").
  std::optional<std::string> manifest_url() const;

  // Why this copy takes no updates although an address is set: it cannot replace itself, or the
  // build has no key to verify packages with (for the manifest at `manifest_url`). None: it can.
  std::optional<std::string> off_reason(std::string_view manifest_url) const;

  // Why this copy takes no updates now: off_reason, else the installer's refusal of the file system
  // beside it (cannot swap two folders in one step), tried there anew when `probe` (it touches the
  // disk), else as the last try found. None: it takes them.
  std::optional<std::string> refusal(std::string_view manifest_url, bool probe) const;

  // The last status with `current`, `configured` and `store` set afresh; a copy that takes no
  // updates (`refusal`, as last found) is not configured, offers nothing and has the reason as its
  // error. Never fails.
  UpdateStatus snapshot() const;

  // Runs one check and calls `done` with the snapshot after it, on the HTTP engine's thread, on the
  // blocking pool (where the file system is tried first) or at once when no request is made. Never
  // fails: a failure ends up in the status's `error`. A copy that takes no updates asks nothing.
  void check(std::function<void(UpdateStatus)> done);

  // Installs the held update (after a check when none is held): downloads it with a "progress"
  // message per piece, then "installing", verifies its signature, installs it and quits for the
  // restart. `done` gets the error text of a failure, on whatever thread it happened. One install
  // runs at a time: a call while one runs joins it (its messages from then on, and its outcome).
  // A copy that takes no updates (the file system is tried first) is refused before anything is
  // downloaded; a refusal found then, or by the installer, is told as a check's outcome is.
  void install(EventSink events, std::function<void(Result<void>)> done);

  // At start, before the first check: learns from the install record how the last update's restart
  // went. When the new version did not run and this one was started again, the status's error says
  // so, the failure is logged and reported, the user is told once (a notice, and the main window
  // with "update:failed"), and that version is not offered again; a newer one is.
  void look_back_at_last_install();

  // The scheduled checks: the first 30 s from now, then 6 hours after each one has ended, while the
  // setting `autoUpdateCheck` is not false (read before each). With TOLVENMARCH_TEST_AUTO_INSTALL
  // exactly "1", an update that a scheduled check finds is installed. Call once; returns at once.
  void spawn_start_check();

  // The key that packages must be signed with: the built-in one, or TOLVENMARCH_TEST_UPDATE_KEY
  // while the manifest came from a loopback address (else that variable is ignored, with a warning).
  std::string verification_key(std::string_view manifest_url, bool warn = true) const;

  const std::shared_ptr<UpdateState>& state() const { return state_; }
  const UpdaterParts& parts() const { return parts_; }

 private:
  struct Outcome;
  struct Run;
  void finish_install(const std::shared_ptr<Run>& run, Result<void> outcome);
  void note_attempt(const Offered& update);
  void tell_failed_start(const Attempt& attempt);
  bool offered_before(const SemVer& version) const;
  void file(const Outcome& outcome, const std::function<void(UpdateStatus)>& done);
  UpdateStatus tell_status();
  void fetch_manifest(const std::string& url, std::function<void(UpdateStatus)> done);
  void start_install(EventSink events, std::function<void(Result<void>)> done);
  // With run_mutex_ held: joins the install that runs (its messages from now on, and its outcome),
  // or answers at once when one has succeeded; false when none runs.
  bool join_run(EventSink& events, std::function<void(Result<void>)>& done);
  void download(Offered update, EventSink events, std::function<void(Result<void>)> done);
  void verify_and_install(const Offered& update, const std::string& package, const std::function<void(Result<void>)>& done);
  void fail_install(const std::string& error, const std::function<void(Result<void>)>& done);
  void scheduled_check();
  void schedule_next(clock::Duration wait);

  shell::App& app_;
  UpdaterParts parts_;
  std::shared_ptr<UpdateState> state_;
  std::mutex timer_mutex_;
  clock::Timer timer_;
  std::mutex run_mutex_;
  std::shared_ptr<Run> run_;  // the install that runs, or the one that succeeded
  mutable std::mutex not_again_mutex_;
  std::optional<SemVer> not_again_;  // an installed version that did not start, and those before it
};

// Manages the UpdateState and the Updater on the app's states, puts update_status, update_check and
// update_install on the command table, and takes the tray's update item (install_from_tray).
std::shared_ptr<Updater> install_update_commands(shell::App& app, shell::CommandTable& table, UpdaterParts parts);

}  // namespace tolvenmarch::updates
