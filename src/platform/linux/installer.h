// Updates a folder installation in place. Only a folder marked by ".tolvenmarch-install" (the one
// that holds the running executable) is replaced: a build folder or a distribution package is not
// ours to overwrite. The package, a zstd-compressed tar of the install folder, is unpacked into a
// fresh sibling folder on the same file system, refusing absolute names, "..", links that lead out
// of the folder (also through links unpacked before them), hard links to names outside it, device
// files, fifos, set-id bits and more than a set total of unpacked bytes; group and other write bits
// are dropped, and the folder keeps its own mode. The result must hold the marker and an executable
// "tolvenmarch". The unpacked tree is synced, one renameat2(RENAME_EXCHANGE) swaps the two folders,
// and the parent is synced. The old tree stays beside the folder as ".NAME.previous" until the new
// program has started (`tidy`); when the new program cannot be started, the old one is swapped back
// and started instead. A failure before the swap leaves the installation as it was and removes the
// unpacked folder; a folder left by an unpack that never finished goes at the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/installer.h"

namespace tolvenmarch::platform::linux {

inline constexpr char kInstallMarker[] = ".tolvenmarch-install";
inline constexpr char kCannotReplace[] = "this copy of Tolvenmarch cannot replace itself";
// The most an update package may unpack to.
inline constexpr std::uint64_t kUnpackedMaxBytes = std::uint64_t{1} << 30;

class Installer final : public platform::Installer {
 public:
  // `observe` sees each step that makes the swap last ("sync", "exchange") with its path.
  using Observer = std::function<void(std::string_view step, const std::filesystem::path& path)>;

  explicit Installer(std::filesystem::path install_folder, std::uint64_t unpacked_max_bytes = kUnpackedMaxBytes,
                     Observer observe = {});

  Result<void> install(std::string_view package) override;
  // Executes the installed "tolvenmarch" with `args` (its own path in place of the first), with
  // every descriptor but the standard three closed on exec; when that fails and the previous
  // program is still kept, swaps it back and executes it instead.
  Result<void> start_again(const std::vector<std::string>& args) override;
  // The folder is marked as ours and its parent may be written (the swap happens there).
  bool can_replace() const override;
  // Removes stale ".NAME.update-*" folders and ".NAME.previous"; nothing once this run installed.
  void tidy() override;

  // Where the old tree is kept until the new program has started.
  std::filesystem::path previous_folder() const;

 private:
  std::filesystem::path folder_;
  std::uint64_t unpacked_max_bytes_;
  Observer observe_;
  std::mutex mutex_;  // an install and a tidy never overlap
  bool installed_ = false;
};

}  // namespace tolvenmarch::platform::linux
