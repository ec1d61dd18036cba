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
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/engine.h"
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
};

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  Updater(shell::App& app, UpdaterParts parts, std::shared_ptr<UpdateState> state);

  // The manifest address, evaluated anew; none in a Store build, for a blank setting (silently) or
  // for a text that is no URL (with the warning "bad update URL {u}: {e}").
  std::optional<std::string> manifest_url() const;

  // The last status with `current`, `configured` and `store` set afresh. Never fails.
  UpdateStatus snapshot() const;

  // Runs one check and calls `done` with the snapshot after it, on the HTTP engine's thread or at
  // once when no request is made. Never fails: a failure ends up in the status's `error`.
  void check(std::function<void(UpdateStatus)> done);

  const std::shared_ptr<UpdateState>& state() const { return state_; }
  const UpdaterParts& parts() const { return parts_; }

 private:
  struct Outcome;
  void file(const Outcome& outcome, const std::function<void(UpdateStatus)>& done);

  shell::App& app_;
  UpdaterParts parts_;
  std::shared_ptr<UpdateState> state_;
};

// Manages the UpdateState and the Updater on the app's states and puts update_status and
// update_check on the command table.
std::shared_ptr<Updater> install_update_commands(shell::App& app, shell::CommandTable& table, UpdaterParts parts);

}  // namespace tolvenmarch::updates
