#include "platform/sim/installer.h"

#include "util/log.h"

namespace tolvenmarch::platform::sim {

Result<void> Installer::install(std::string_view package) {
  std::lock_guard lock(mutex_);
  if (error_) return fail(*error_);
  packages_.emplace_back(package);
  log::get("tolvenmarch_lib::updates")->info("sim installer: installed a package of {} bytes", package.size());
  return {};
}

Result<void> Installer::start_again(const std::vector<std::string>& args, const OnPreviousBack&) {
  std::lock_guard lock(mutex_);
  restarts_.push_back(args);
  log::get("tolvenmarch_lib::updates")->info("sim installer: restart with {} arguments", args.size());
  return {};
}

bool Installer::can_replace() const {
  std::lock_guard lock(mutex_);
  return can_replace_;
}

void Installer::set_can_replace(bool can) {
  std::lock_guard lock(mutex_);
  can_replace_ = can;
}

void Installer::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::vector<std::string> Installer::packages() const {
  std::lock_guard lock(mutex_);
  return packages_;
}

std::vector<std::vector<std::string>> Installer::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

}  // namespace tolvenmarch::platform::sim
