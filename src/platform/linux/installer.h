// Updates a folder installation in place. Only a folder marked by ".tolvenmarch-install" (the one
// that holds the running executable) is replaced: a build folder or a distribution package is not
// ours to overwrite. The package, a zstd-compressed tar of the install folder, is unpacked into a
// fresh sibling folder on the same file system (".NAME.update-XXXXXX"; a file system that cannot swap
// two folders in one step refuses the install there, before anything restarts, and the updater asks
// the same of `probe_refusal` before it downloads anything), refusing absolute names,
// "..", links that lead out of the folder (also through links unpacked before them), hard links to
// names outside it, device files, fifos, set-id bits and more than a set total of unpacked bytes or
// entries; group and other write bits are dropped, and the folder keeps its own mode and group (a
// group the user may not set is warned about). The result must hold the marker and an executable
// "tolvenmarch", and is synced. One install per run.
//
// The install folder only ever holds a program that has started: the restart runs the new program
// from the unpacked folder as a child, and waits, up to a bound, for it to write one byte on
// descriptor 3 (named by TOLVENMARCH_UPDATE_STARTED_FD). The new program, once its setup has
// finished, swaps the two folders with one renameat2(RENAME_EXCHANGE), syncs the parent and then
// writes that byte; it runs on alone, this process ends, and the old tree (now under the unpacked
// folder's name) goes at its tidy. When the new program ends first (it exits, crashes, lacks a
// library) or does not report in time (it is stopped, then killed), the folders are swapped back if
// it had swapped them, and the old program is started in place of this process. Whatever ends in
// between (a power cut, a logout), the next start finds a program that has started, and removes
// what an update left beside the folder. Every process that uses a folder there holds it
// (folder_hold.h): the install and the waiting program its unpacked update (and, while the new
// program may swap it away, the install folder), the new program its trial folder from its first
// moment, a probe its two folders; the tidy of any copy removes only what no one holds.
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
#include "util/unique_fd.h"

namespace tolvenmarch::platform::linux {

inline constexpr char kInstallMarker[] = ".tolvenmarch-install";
inline constexpr char kCannotReplace[] = "this copy of Tolvenmarch cannot replace itself";
// The most an update package may unpack to, in bytes and in entries.
inline constexpr std::uint64_t kUnpackedMaxBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kUnpackedMaxEntries = 20'000;
// How long a restarted program has to finish its setup before the previous one is put back.
inline constexpr std::chrono::milliseconds kStartedLimit{60'000};
// How long a restarted program that closed its start report without a word has to end.
inline constexpr std::chrono::milliseconds kEndGrace{5'000};
// How long the program that waited for a new one's start report has, once it read it, to let go of
// the tree the new one replaced (it ends at once) before the new one's tidy leaves it for a later start.
inline constexpr std::chrono::milliseconds kLetGoLimit{30'000};
// The variable naming the descriptor on which a restarted program reports that it has started.
inline constexpr char kStartedFdVariable[] = "TOLVENMARCH_UPDATE_STARTED_FD";
inline constexpr int kStartedFd = 3;

struct InstallLimits {
  std::uint64_t unpacked_bytes = kUnpackedMaxBytes;
  std::uint64_t unpacked_entries = kUnpackedMaxEntries;
  std::chrono::milliseconds started = kStartedLimit;
  std::chrono::milliseconds end_grace = kEndGrace;
  std::chrono::milliseconds let_go = kLetGoLimit;
};

// What the system says of the install folder itself that keeps it from being exchanged for another
// folder: a mount point (the kernel moves none: EBUSY), an immutable or append-only folder (EPERM).
struct FolderFacts {
  bool mount_point = false;
  bool immutable = false;
  bool append_only = false;
};
FolderFacts folder_facts(const std::filesystem::path& folder);
// Why `folder` cannot be exchanged for another folder, from its facts; none when nothing is known
// against it.
std::optional<std::string> folder_refusal(const std::filesystem::path& folder, const FolderFacts& facts);
// The text of a refusal to exchange `folder` for another folder, for `why`.
std::string folder_refusal_text(const std::filesystem::path& folder, std::string_view why);
// Whether a failed swap of two folders (its error number) shows that the file system or the folder
// refuses it, which holds for every later try; a folder gone (ENOENT) or a passing fault does not.
bool refuses_exchange(int error);

// The descriptor an updated program reports its start on, when `value` (the variable's) names an
// open pipe; it is then closed on exec, so no child of the program inherits it.
std::optional<int> started_report_fd(std::optional<std::string> value);

// Where a program runs from for good. A new program started after an update runs first from the
// folder it was unpacked into (`trial`); its home is the install folder beside it, whose place it
// takes once it has started.
struct ProgramPlace {
  std::filesystem::path home;
  std::optional<std::filesystem::path> trial;
};

// The place of the program in `folder`: on trial when it was started to report (`reporting`) from a
// folder named as an unpacked update (".NAME.update-XXXXXX") beside a marked folder NAME.
ProgramPlace program_place(const std::filesystem::path& folder, bool reporting);

class Installer final : public platform::Installer {
 public:
  // `observe` sees each step that makes the swap last ("sync", "exchange") with its path.
  using Observer = std::function<void(std::string_view step, const std::filesystem::path& path)>;

  // `trial`: the folder this run started from after an update, whose tree takes the install
  // folder's place once this run has started.
  explicit Installer(std::filesystem::path install_folder, InstallLimits limits = {}, Observer observe = {},
                     std::optional<int> started_report = std::nullopt, std::optional<std::filesystem::path> trial = std::nullopt);

  Result<void> install(std::string_view package) override;
  // Runs the unpacked "tolvenmarch" with `args` (its own path in place of the first), with every
  // descriptor but the standard three and the start report closed on exec, and waits for its report.
  Result<void> start_again(const std::vector<std::string>& args, const OnPreviousBack& previous_back) override;
  // On trial: swaps the trial folder into the install folder's place, then reports. When the swap
  // fails, the report stays open (it closes as this run ends); a refusal is kept.
  StartReport report_started() override;
  bool on_trial() const override;
  // The folder is marked as ours and its parent may be written (the swap happens there).
  bool can_replace() const override;
  // Swaps two fresh folders beside the install folder, as the install does before it unpacks; a
  // refusal found, or gone, is logged once.
  std::optional<std::string> probe_refusal() override;
  std::optional<std::string> known_refusal() const override;
  void keep_refusal(std::string why) override;
  // Removes stale ".NAME.update-*" folders that no live process holds, and ".NAME.previous" (left by
  // earlier builds); nothing once this run installed, nor while it still runs from its trial folder.
  // After this run took the folder's place, it first waits, up to the let-go bound, for the tree it
  // replaced.
  void tidy() override;

  // The unpacked update waiting for the restart; none before an install.
  std::optional<std::filesystem::path> staged_folder() const;

 private:
  std::filesystem::path folder_;
  InstallLimits limits_;
  Observer observe_;
  std::atomic<int> started_report_;  // -1 once reported, or when none
  mutable std::mutex mutex_;  // an install, a report and a tidy never overlap
  std::mutex probe_mutex_;    // nor do a probe and a tidy (which would remove the probe's folders)
  mutable std::mutex refusal_mutex_;
  std::optional<std::string> refusal_;  // what the last probe found
  std::optional<std::string> kept_refusal_;  // what a new program's start found, for this run
  bool installed_ = false;
  std::optional<std::filesystem::path> staged_;  // the unpacked update
  UniqueFd staged_hold_;
  std::optional<std::filesystem::path> trial_;   // this run's own folder until it has taken its place
  UniqueFd trial_hold_;
  std::optional<std::filesystem::path> swapped_out_;  // where the tree this run replaced went
};

}  // namespace tolvenmarch::platform::linux
