// The single instance through GApplication on the session bus ("com.tolvenmarch.desktop"). A later
// launch sends its arguments, working folder and environment (for the activation token) over the
// bus; the primary is told on its main loop. Without a session bus the process runs as an instance
// of its own.
#pragma once

#include "platform/single_instance.h"

namespace tolvenmarch::platform::linux {

class SingleInstance final : public platform::SingleInstance {
 public:
  // The working folder and token of `launch` are not used: GApplication sends the process's own.
  InstanceClaim claim(const SecondLaunchRequest& launch, OnSecondLaunch on_second_launch) override;
  // Releases the bus name and waits until the bus has it back.
  void release() override;

 private:
  void* primary_ = nullptr;  // the GApplication that holds the name
};

}  // namespace tolvenmarch::platform::linux
