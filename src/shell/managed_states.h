// Managed states: the shared objects of the program (settings store, history, router, …), one per
// type, registered once at start and looked up by type by commands and tasks.
// Any thread: registration and look-up take a lock only for the map; the states guard themselves.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace tolvenmarch::shell {

class ManagedStates {
 public:
  // Registers `state` under its type. A type already registered keeps its first state; the new one
  // is dropped and false is returned.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }

  // The state of type T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  // Drops every registered state (quitting). A state whose last holder was this registry is destroyed
  // here, outside the lock; one a running task still holds goes when that task lets go.
  void release_all() {
    std::map<std::type_index, std::shared_ptr<void>> released;
    {
      std::lock_guard lock(mutex_);
      released.swap(states_);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tolvenmarch::shell
