// The machine and session facts on Linux, read from a root folder (normally "/") and an
// environment, both given, so tests use a fake tree:
//   machine id   etc/machine-id, else var/lib/dbus/machine-id (32 hex digits; anything else is skipped)
//   OS version   the kernel release from uname
//   time zone    TZ (":" and any ".../zoneinfo/" prefix dropped), else the etc/localtime link target
//                after "zoneinfo/", else the first line of etc/timezone
//   UI language  the first of LANGUAGE (its first usable entry), LC_ALL, LC_MESSAGES, LANG that names a
//                language; "C" and "POSIX" name none
//   proxy        the first non-blank of HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy, ALL_PROXY,
//                all_proxy
//   desktop proxy  GSettings org.gnome.system.proxy `mode` "manual" or "auto", when that schema is
//                installed
#pragma once

#include <filesystem>
#include <optional>

#include "platform/system.h"
#include "util/env.h"

namespace tolvenmarch::platform::linux {

class System final : public platform::System {
 public:
  // `program`: the program's own path as the rest of the program should see it, in place of the one
  // the process runs from (a new version that starts from another folder before it takes its place).
  explicit System(env::Env env, std::filesystem::path root = "/", std::optional<std::filesystem::path> program = std::nullopt);

  std::optional<std::string> machine_id() override;
  std::string os_version() override;
  std::optional<std::string> time_zone() override;
  std::optional<std::string> ui_language() override;
  std::optional<std::string> proxy() override;
  bool desktop_proxy() override;
  std::optional<std::filesystem::path> own_exe() override;

 private:
  env::Env env_;
  std::filesystem::path root_;
  std::optional<std::filesystem::path> program_;
};

}  // namespace tolvenmarch::platform::linux
