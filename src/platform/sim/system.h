// Machine and session facts that a test sets.
#pragma once

#include <mutex>

#include "platform/system.h"

namespace tolvenmarch::platform::sim {

// The defaults describe a machine with every fact known except a proxy, so a test changes only
// what it cares about. Resetting an optional field makes its getter answer none.
struct Facts {
  std::optional<std::string> machine_id = "0123456789abcdef0123456789abcdef";
  std::string os_version = "6.1.0";
  std::optional<std::string> time_zone = "Asia/Ho_Chi_Minh";
  std::optional<std::string> ui_language = "vi";
  std::optional<std::string> proxy;
  bool desktop_proxy = false;
  std::optional<std::filesystem::path> own_exe = "/usr/bin/tolvenmarch";
};

class System final : public platform::System {
 public:
  std::optional<std::string> machine_id() override;
  std::string os_version() override;
  std::optional<std::string> time_zone() override;
  std::optional<std::string> ui_language() override;
  std::optional<std::string> proxy() override;
  bool desktop_proxy() override;
  std::optional<std::filesystem::path> own_exe() override;

  // Replaces all facts together: a field left alone in the argument takes its default, not the
  // value set earlier.
  void set(Facts facts);

 private:
  Facts facts();

  std::mutex mutex_;
  Facts facts_;
};

}  // namespace tolvenmarch::platform::sim
