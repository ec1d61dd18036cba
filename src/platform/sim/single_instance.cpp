/*
 * Elects one primary per registry, known by the address of its SingleInstance, and runs that
 * primary's handler for claims by others. Destroying the primary frees the place for the next
 * claim. The registry is shared, so it lives as long as its last instance.
 */
#include "platform/sim/single_instance.h"

namespace tolvenmarch::platform::sim {

InstanceClaim InstanceRegistry::claim(const void* owner, const SecondLaunchRequest& launch,
                                      SingleInstance::OnSecondLaunch handler) {
  std::shared_ptr<const SingleInstance::OnSecondLaunch> primary_handler;
  {
    std::lock_guard lock(mutex_);
    // A repeated claim by the primary replaces its handler without calling it.
    if (!primary_ || primary_ == owner) {
      primary_ = owner;
      handler_ = std::make_shared<const SingleInstance::OnSecondLaunch>(std::move(handler));
      return {InstanceRole::primary, 0, {}};
    }
    // Sharing ownership keeps the function object alive if the primary releases during the call.
    primary_handler = handler_;
  }
  // Outside the lock: the handler may itself look at the registry.
  if (*primary_handler) (*primary_handler)(launch);
  return {InstanceRole::handed_over, 0, {}};
}

void InstanceRegistry::release(const void* owner) {
  std::lock_guard lock(mutex_);
  if (primary_ != owner) return;
  primary_ = nullptr;
  handler_.reset();
}

SingleInstance::SingleInstance(std::shared_ptr<InstanceRegistry> registry) : registry_(std::move(registry)) {}

SingleInstance::~SingleInstance() { registry_->release(this); }

InstanceClaim SingleInstance::claim(const SecondLaunchRequest& launch, OnSecondLaunch on_second_launch) {
  return registry_->claim(this, launch, std::move(on_second_launch));
}

}  // namespace tolvenmarch::platform::sim
