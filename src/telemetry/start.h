// Telemetry start: loads telemetry.json once, gives the installation its install id, works out the
// usage service's address, publishes the managed recorder and starts the upload task.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/managed_states.h"
#include "telemetry/sender.h"
#include "telemetry/usage.h"
#include "util/env.h"
#include "util/result.h"

namespace tolvenmarch::telemetry {

inline constexpr std::string_view kUrlVariable = "TOLVENMARCH_TELEMETRY_URL";

// TOLVENMARCH_TELEMETRY_URL as it is (not trimmed) when it is set and not blank, else the cloud's
// base address followed by "/v1/telemetry".
std::string upload_address(const env::Env& env);

struct Start {
  env::Env env = env::process();
  // The local data folder, or why it could not be resolved.
  Result<std::filesystem::path> data_dir;
  LocalClock local_time = process_local_time;
  std::function<bool()> proxy_in_use = [] { return false; };
  // The upload task's parts; its usage, address, clock and enabled rule are filled in here from
  // the fields above and below.
  SenderParts sender;
  std::shared_ptr<clock::Clock> clock;
  std::function<bool()> enabled = [] { return true; };
};

// Runs telemetry start. A recorder is managed in any case (it keeps the tool versions); when the
// folder cannot be resolved or created it records nothing and the error is returned. A second
// start changes nothing.
Result<void> init(shell::ManagedStates& states, Start start);

}  // namespace tolvenmarch::telemetry
