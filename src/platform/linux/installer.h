// Updates a folder installation in place. Only a folder marked by ".tolvenmarch-install" (the one
// that holds the running executable) is replaced: a build folder or a distribution package is not
// ours to overwrite. The package, a zstd-compressed tar of the install folder, is unpacked into a
// fresh sibling folder on the same file system, refusing absolute names, "..", links that lead out
// of the folder, hard links to names outside it, device files, fifos and set-id bits; the result
// must hold the marker and an executable "tolvenmarch". One renameat2(RENAME_EXCHANGE) then swaps
// the two folders and the old tree is removed. A failure before the swap leaves the installation as
// it was and removes the unpacked folder.
#pragma once

#include <filesystem>

#include "platform/installer.h"

namespace tolvenmarch::platform::linux {

inline constexpr char kInstallMarker[] = ".tolvenmarch-install";
inline constexpr char kCannotReplace[] = "this copy of Tolvenmarch cannot replace itself";

class Installer final : public platform::Installer {
 public:
  explicit Installer(std::filesystem::path install_folder);

  Result<void> install(std::string_view package) override;
  // Executes the installed "tolvenmarch" with `args` (its own path in place of the first).
  Result<void> start_again(const std::vector<std::string>& args) override;

 private:
  std::filesystem::path folder_;
};

}  // namespace tolvenmarch::platform::linux
