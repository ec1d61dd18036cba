// One running instance per user session, through GApplication on the session bus
// ("com.tolvenmarch.desktop"). A second launch hands its arguments (program path first) and its
// working folder to the running instance, waits until they were handled, and ends with the exit
// status the running instance set. Without a session bus the process runs as an instance of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvenmarch::platform::linux {

struct SecondLaunchRequest {
  std::vector<std::string> args;
  std::string working_folder;
  // The launch's startup-notification or activation token (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID),
  // which lets the running instance take the focus.
  std::optional<std::string> activation_token;
};

enum class InstanceRole { primary, handed_over, own_instance };

struct InstanceClaim {
  InstanceRole role = InstanceRole::own_instance;
  int exit_status = 0;  // handed_over: what the running instance answered
  std::string why;      // own_instance: why no single instance could be had
};

// Main thread, before the event loop runs. `on_second_launch` runs on the main loop for each later
// launch while this process is the primary.
InstanceClaim claim_single_instance(int argc, char** argv, std::function<void(const SecondLaunchRequest&)> on_second_launch);

}  // namespace tolvenmarch::platform::linux
