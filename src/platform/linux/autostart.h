// The plain installation's start-at-sign-in entry: an XDG autostart file
// ($XDG_CONFIG_HOME/autostart/com.tolvenmarch.desktop.desktop) that starts the program with
// "--background". Enabled means the file exists and is not hidden or switched off.
#pragma once

#include <filesystem>

#include "platform/autostart.h"

namespace tolvenmarch::platform::linux {

class Autostart final : public platform::Autostart {
 public:
  Autostart(std::filesystem::path autostart_folder, std::filesystem::path program);

  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;

  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path program_;
};

// The Exec= value for a program and its arguments, quoted as desktop entries require.
std::string desktop_exec_line(const std::filesystem::path& program, std::string_view argument);

}  // namespace tolvenmarch::platform::linux
