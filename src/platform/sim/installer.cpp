/*
 * Records installs and restarts, and answers whether an exchange of folders would be refused. A
 * refusal comes either from the scripted probe result or from one kept earlier, and the scripted
 * one wins.
 */
#include "platform/sim/installer.h"

#include "util/log.h"

namespace tolvenmarch::platform::sim {

Result<void> Installer::install(std::string_view package) {
  // Called before locking because the probe takes the same mutex. It counts as a probe, and its
  // refusal is reported ahead of the scripted install error.
  if (auto refused = probe_refusal()) return fail(*refused);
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

std::optional<std::string> Installer::probe_refusal() {
  std::lock_guard lock(mutex_);
  // The count is compared before it is raised: with a start of 1, the first probe (0) finds no
  // scripted refusal and the second (1) does.
  known_refusal_ = probes_++ >= refuse_from_probe_ ? exchange_refusal_ : std::nullopt;
  if (!known_refusal_) known_refusal_ = kept_refusal_;
  return known_refusal_;
}

std::optional<std::string> Installer::known_refusal() const {
  std::lock_guard lock(mutex_);
  // Does not probe, so the count stays put; before the first probe only a kept refusal can be
  // found.
  return known_refusal_ ? known_refusal_ : kept_refusal_;
}

void Installer::keep_refusal(std::string why) {
  std::lock_guard lock(mutex_);
  kept_refusal_ = std::move(why);
}

void Installer::refuse_exchange(std::optional<std::string> refusal, std::size_t from_probe) {
  std::lock_guard lock(mutex_);
  exchange_refusal_ = std::move(refusal);
  // The probe count is not reset, so the number counts from the object's creation, not from this
  // call.
  refuse_from_probe_ = from_probe;
}

std::size_t Installer::probes() const {
  std::lock_guard lock(mutex_);
  return probes_;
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
