// A simulated installer: keeps the packages it was given and the arguments of every restart, and
// replaces nothing. `fail_with` makes every install fail with that text; `set_can_replace(false)`
// makes it a copy that takes no updates; `refuse_exchange` stands for a file system that cannot swap
// two folders in one step (each probe, the install's own too, finds it).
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
  Result<void> start_again(const std::vector<std::string>& args, const OnPreviousBack& previous_back) override;
  bool can_replace() const override;
  std::optional<std::string> probe_refusal() override;
  std::optional<std::string> known_refusal() const override;
  void keep_refusal(std::string why) override;

  void fail_with(std::optional<std::string> error);
  // A copy that cannot replace itself (a build folder, a distribution package).
  void set_can_replace(bool can);
  // From the probe numbered `from_probe` on (counted from 0), probes find `refusal`; none: they find
  // nothing again (the installation is on another file system).
  void refuse_exchange(std::optional<std::string> refusal, std::size_t from_probe = 0);
  std::size_t probes() const;
  std::vector<std::string> packages() const;
  std::vector<std::vector<std::string>> restarts() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  bool can_replace_ = true;
  std::optional<std::string> exchange_refusal_;
  std::size_t refuse_from_probe_ = 0;
  std::size_t probes_ = 0;
  std::optional<std::string> known_refusal_;
  std::optional<std::string> kept_refusal_;
  std::vector<std::string> packages_;
  std::vector<std::vector<std::string>> restarts_;
};

}  // namespace tolvenmarch::platform::sim
