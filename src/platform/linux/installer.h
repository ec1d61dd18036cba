// Updates a folder installation in place. Only a folder marked by ".tolvenmarch-install" (the one
// that holds the running executable) is replaced: a build folder or a distribution package is not
// ours to overwrite. The package, a zstd-compressed tar of the install folder, is unpacked into a
// fresh sibling folder on the same file system, refusing absolute names, "..", links that lead out
// of the folder (also through links unpacked before them), hard links to names outside it, device
// files, fifos, set-id bits and more than a set total of unpacked bytes or entries; group and other
// write bits are dropped, and the folder keeps its own mode and group (a group the user may not set
// is warned about). The result must hold the marker and an executable "tolvenmarch". The unpacked
// tree is synced, one renameat2(RENAME_EXCHANGE) swaps the two folders, and the parent is synced.
// One install per run: once the folder has been swapped, a second one is refused.
//
// The old tree stays beside the folder as ".NAME.previous" until the new program has started
// (`tidy`). The restart runs the new program as a child and waits, up to a bound, for it to write
// one byte on descriptor 3 (named by TOLVENMARCH_UPDATE_STARTED_FD) once its setup has finished;
// the child then runs on alone and this process ends. When it ends first (it exits, crashes, lacks a
// library) or does not report in time (it is killed then), the old tree is swapped back and the old
// program is started in place of this process. A failure before the swap leaves the installation as
// it was and removes the unpacked folder; a folder left by an unpack that never finished goes at the
// next start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/installer.h"

namespace tolvenmarch::platform::linux {

inline constexpr char kInstallMarker[] = ".tolvenmarch-install";
inline constexpr char kCannotReplace[] = "this copy of Tolvenmarch cannot replace itself";
// The most an update package may unpack to, in bytes and in entries.
inline constexpr std::uint64_t kUnpackedMaxBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kUnpackedMaxEntries = 20'000;
// How long a restarted program has to finish its setup before the previous one is put back.
inline constexpr std::chrono::milliseconds kStartedLimit{60'000};
// The variable naming the descriptor on which a restarted program reports that it has started.
inline constexpr char kStartedFdVariable[] = "TOLVENMARCH_UPDATE_STARTED_FD";
inline constexpr int kStartedFd = 3;

struct InstallLimits {
  std::uint64_t unpacked_bytes = kUnpackedMaxBytes;
  std::uint64_t unpacked_entries = kUnpackedMaxEntries;
  std::chrono::milliseconds started = kStartedLimit;
};

// The descriptor an updated program reports its start on, when `value` (the variable's) names an
// open pipe; it is then closed on exec, so no child of the program inherits it.
std::optional<int> started_report_fd(std::optional<std::string> value);

class Installer final : public platform::Installer {
 public:
  // `observe` sees each step that makes the swap last ("sync", "exchange") with its path.
  using Observer = std::function<void(std::string_view step, const std::filesystem::path& path)>;

  explicit Installer(std::filesystem::path install_folder, InstallLimits limits = {}, Observer observe = {},
                     std::optional<int> started_report = std::nullopt);

  Result<void> install(std::string_view package) override;
  // Runs the installed "tolvenmarch" with `args` (its own path in place of the first), with every
  // descriptor but the standard three and the start report closed on exec, and waits for its report.
  Result<void> start_again(const std::vector<std::string>& args, const OnPreviousBack& previous_back) override;
  void report_started() override;
  // The folder is marked as ours and its parent may be written (the swap happens there).
  bool can_replace() const override;
  // Removes stale ".NAME.update-*" folders and ".NAME.previous"; nothing once this run installed.
  void tidy() override;

  // Where the old tree is kept until the new program has started.
  std::filesystem::path previous_folder() const;

 private:
  std::filesystem::path folder_;
  InstallLimits limits_;
  Observer observe_;
  std::atomic<int> started_report_;  // -1 once reported, or when none
  std::mutex mutex_;  // an install and a tidy never overlap
  bool installed_ = false;
};

}  // namespace tolvenmarch::platform::linux
