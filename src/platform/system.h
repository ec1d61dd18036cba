// Facts about the machine and the session: the machine id, the operating-system version, the
// time zone's IANA name, the user-interface language, the proxy in use and the running program's
// own path. None of them fails; a fact that cannot be had is none (or empty).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolvenmarch::platform {

class System {
 public:
  virtual ~System() = default;

  virtual std::optional<std::string> machine_id() = 0;
  // Version numbers only, no system name ("6.1.0-18-amd64").
  virtual std::string os_version() = 0;
  // "Asia/Ho_Chi_Minh".
  virtual std::optional<std::string> time_zone() = 0;
  // The primary language of the user interface in lower case: "ja", "vi", "en".
  virtual std::optional<std::string> ui_language() = 0;
  // The proxy address the session asks programs to use.
  virtual std::optional<std::string> proxy() = 0;
  // Whether the desktop's own proxy setting sends web traffic through a proxy (manual or automatic).
  virtual bool desktop_proxy() = 0;
  virtual std::optional<std::filesystem::path> own_exe() = 0;
};

}  // namespace tolvenmarch::platform
