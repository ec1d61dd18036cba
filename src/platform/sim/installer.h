// A simulated installer: keeps the packages it was given and the arguments of every restart, and
// replaces nothing. `fail_with` makes every install fail with that text.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/installer.h"

namespace tolvenmarch::platform::sim {

class Installer final : public platform::Installer {
 public:
  Result<void> install(std::string_view package) override;
  Result<void> start_again(const std::vector<std::string>& args) override;

  void fail_with(std::optional<std::string> error);
  std::vector<std::string> packages() const;
  std::vector<std::vector<std::string>> restarts() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<std::string> packages_;
  std::vector<std::vector<std::string>> restarts_;
};

}  // namespace tolvenmarch::platform::sim
