// One running instance per user session. The first launch becomes the primary and is told of every
// later launch; a later launch hands its arguments, working folder and activation token to the
// primary, waits until they were handled and then ends with the status the primary set.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvenmarch::platform {

struct SecondLaunchRequest {
  std::vector<std::string> args;  // the program path first
  std::string working_folder;
  // The launch's startup-notification or activation token (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID),
  // which lets the running instance take the focus.
  std::optional<std::string> activation_token;
};

// Where a launch finds its activation token, in order of preference.
inline constexpr std::array<const char*, 2> kActivationTokenVariables = {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"};

enum class InstanceRole { primary, handed_over, own_instance };

struct InstanceClaim {
  InstanceRole role = InstanceRole::own_instance;
  int exit_status = 0;  // handed_over: what the running instance answered
  std::string why;      // own_instance: why no single instance could be had
};

class SingleInstance {
 public:
  using OnSecondLaunch = std::function<void(const SecondLaunchRequest&)>;
  virtual ~SingleInstance() = default;

  // Called once, before the event loop runs, with this process's own launch. While this process is
  // the primary, `on_second_launch` runs for each later launch.
  virtual InstanceClaim claim(const SecondLaunchRequest& launch, OnSecondLaunch on_second_launch) = 0;
  // Gives the claim up before the process ends (a restart into a new program); later launches then
  // find no running instance. Does nothing unless this process is the primary.
  virtual void release() {}
};

}  // namespace tolvenmarch::platform
