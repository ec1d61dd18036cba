// The single instance inside one process: launches that share an InstanceRegistry see each other as
// launches of one user session would. The first claim becomes the primary until its SingleInstance
// is destroyed; a later claim calls the primary's handler on its own thread and is handed over with
// status 0. Launches with registries of their own are each their own primary.
#pragma once

#include <memory>
#include <mutex>

#include "platform/single_instance.h"

namespace tolvenmarch::platform::sim {

class InstanceRegistry {
 public:
  // Becomes the primary when there is none; otherwise hands `launch` to the primary's handler.
  InstanceClaim claim(const void* owner, const SecondLaunchRequest& launch, SingleInstance::OnSecondLaunch handler);
  void release(const void* owner);

 private:
  std::mutex mutex_;
  const void* primary_ = nullptr;
  std::shared_ptr<const SingleInstance::OnSecondLaunch> handler_;
};

class SingleInstance final : public platform::SingleInstance {
 public:
  explicit SingleInstance(std::shared_ptr<InstanceRegistry> registry = std::make_shared<InstanceRegistry>());
  ~SingleInstance() override;

  InstanceClaim claim(const SecondLaunchRequest& launch, OnSecondLaunch on_second_launch) override;

 private:
  std::shared_ptr<InstanceRegistry> registry_;
};

}  // namespace tolvenmarch::platform::sim
