#include "platform/linux/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <fcntl.h>  // AT_FDCWD
#include <stdio.h>  // renameat2
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>
#include <memory>
#include <optional>

#include "platform/linux/folder_hold.h"
#include "util/log_targets.h"
#include "util/unique_fd.h"

extern char** environ;

namespace tolvenmarch::platform::linux {
namespace {

namespace fs = std::filesystem;

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// The entry's name as a path inside the folder ("./" prefixes dropped), or none when it is absolute,
// empty or climbs out with "..".
std::optional<fs::path> inner_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path inner;
  for (const auto& part : fs::path(std::string(name))) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    inner /= part;
  }
  if (inner.empty()) return fs::path(".");
  return inner;
}

// A hard link's target (a tar's hard links are files that name another entry); none for other
// entries, whose link field may hold a symbolic link's target.
const char* hard_link_of(archive_entry* entry) {
  return archive_entry_filetype(entry) == AE_IFLNK ? nullptr : archive_entry_hardlink(entry);
}

// Whether a symbolic link at `name` pointing to `target` stays inside the folder.
bool link_stays_inside(const fs::path& name, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  int depth = 0;
  for (const auto& part : name.parent_path()) {
    if (part != "." && !part.empty()) ++depth;
  }
  for (const auto& part : fs::path(std::string(target))) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

Result<void> check_entry(archive_entry* entry, const fs::path& name) {
  const std::string shown = archive_entry_pathname(entry);
  if ((archive_entry_mode(entry) & (S_ISUID | S_ISGID)) != 0)
    return fail(fmt::format("the update package holds a set-id file: {}", shown));
  if (const char* hardlink = hard_link_of(entry)) {
    if (!inner_name(hardlink)) return fail(fmt::format("the update package holds a link leading out: {}", shown));
    return {};
  }
  mode_t type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
    return fail(fmt::format("the update package holds a special file: {}", shown));
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || !link_stays_inside(name, target))
      return fail(fmt::format("the update package holds a link leading out: {}", shown));
  }
  return {};
}

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// A failure of the disk writer, with its cause when the system gave one ("Write failed" alone does
// not say that the disk is full).
std::string disk_text(archive* writer) {
  std::string text = archive_text(writer);
  const int error = archive_errno(writer);
  if (error <= 0) return text;
  const std::string cause = std::strerror(error);
  if (text.find(cause) != std::string::npos) return text;
  return fmt::format("{} ({})", text, cause);
}

// Whether the link at `link` (inside `root`) stays inside `root` when followed through every link
// of the tree, as the kernel would; a name that does not exist counts as a folder, so that what the
// program creates later cannot lead it out either.
bool resolves_inside(const fs::path& root, const fs::path& link) {
  constexpr int kMaxHops = 40;
  std::deque<std::string> todo;
  for (const auto& part : link.lexically_relative(root).parent_path()) todo.push_back(part.string());
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec || target.is_absolute()) return false;
  for (const auto& part : target) todo.push_back(part.string());
  std::vector<std::string> inside;
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (inside.empty()) return false;
      inside.pop_back();
      continue;
    }
    inside.push_back(part);
    fs::path here = root;
    for (const auto& name : inside) here /= name;
    if (!fs::is_symlink(fs::symlink_status(here, ec))) continue;
    fs::path next = fs::read_symlink(here, ec);
    if (ec || next.is_absolute() || ++hops > kMaxHops) return false;
    inside.pop_back();
    std::vector<std::string> parts;
    for (const auto& p : next) parts.push_back(p.string());
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return true;
}

// Every symbolic link of the unpacked tree, judged once all of them exist: a link that is harmless
// alone can lead out through one unpacked after it ("s2" -> ".", "s4" -> "s2/..").
Result<void> check_links(const fs::path& into) {
  std::error_code ec;
  fs::path root = fs::canonical(into, ec);
  if (ec) return fail(fmt::format("could not read the unpacked update: {}", ec.message()));
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec) || resolves_inside(root, it->path())) continue;
    return fail(fmt::format("the update package holds a link leading out: {}", it->path().lexically_relative(root).string()));
  }
  if (ec) return fail(fmt::format("could not read the unpacked update: {}", ec.message()));
  return {};
}

// Unpacks the package into `into` (an empty folder), checking every entry before it is written and
// stopping once more than `limits.unpacked_bytes` would be written in all, or at the entry after
// `limits.unpacked_entries`.
Result<void> unpack(std::string_view package, const fs::path& into, const InstallLimits& limits) {
  const std::uint64_t max_bytes = limits.unpacked_bytes;
  ReadArchive reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_zstd(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
    return fail("the update package is no archive: " + archive_text(reader.get()));
  WriteArchive writer(archive_write_disk_new(), archive_write_free);
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  const std::string too_large = fmt::format("the update package unpacks to more than {} bytes", max_bytes);
  std::uint64_t written = 0;
  for (std::uint64_t entries = 0;; ++entries) {
    archive_entry* entry = nullptr;
    int read = archive_read_next_header(reader.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    if (read != ARCHIVE_OK) return fail("the update package is damaged: " + archive_text(reader.get()));
    if (entries == limits.unpacked_entries)
      return fail(fmt::format("the update package holds more than {} entries", limits.unpacked_entries));
    auto name = inner_name(archive_entry_pathname(entry));
    if (!name) return fail(fmt::format("the update package holds a name outside its folder: {}", archive_entry_pathname(entry)));
    if (auto checked = check_entry(entry, *name); !checked) return checked;
    if (*name == ".") continue;  // the folder itself
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > max_bytes - written)
      return fail(too_large);
    archive_entry_set_perm(entry, archive_entry_perm(entry) & ~static_cast<mode_t>(S_IWGRP | S_IWOTH));
    archive_entry_set_pathname(entry, (into / *name).c_str());
    if (const char* hardlink = hard_link_of(entry)) archive_entry_set_hardlink(entry, (into / *inner_name(hardlink)).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return fail(fmt::format("could not unpack {}: {}", name->string(), disk_text(writer.get())));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t entry_end = 0;  // a sparse file's holes count as written
    const std::uint64_t before = written;
    for (;;) {
      int data = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (data == ARCHIVE_EOF) break;
      if (data != ARCHIVE_OK) return fail("the update package is damaged: " + archive_text(reader.get()));
      entry_end = std::max(entry_end, static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size);
      if (entry_end > max_bytes - before) return fail(too_large);
      written = before + entry_end;
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
        return fail(fmt::format("could not unpack {}: {}", name->string(), disk_text(writer.get())));
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return fail(fmt::format("could not unpack {}: {}", name->string(), disk_text(writer.get())));
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return fail("could not unpack the update: " + disk_text(writer.get()));
  return check_links(into);
}

Result<void> check_unpacked(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(folder / kInstallMarker, ec)))
    return fail("the update package is no installation of Tolvenmarch");
  fs::path program = folder / "tolvenmarch";
  if (!fs::is_regular_file(fs::symlink_status(program, ec)) || ::access(program.c_str(), X_OK) != 0)
    return fail("the update package holds no program");
  return {};
}

// A fresh ".NAME.update-XXXXXX" folder beside the install folder, held from the moment it exists:
// another copy's tidy can only get to it before it is held, and a folder it took is made anew.
Result<HeldFolder> make_staging(const fs::path& folder) {
  constexpr int kTries = 8;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::string pattern = (folder.parent_path() / ("." + folder.filename().string() + ".update-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      return fail(fmt::format("could not make a folder for the update: {}", std::strerror(errno)));
    if (auto hold = hold_folder(pattern)) return HeldFolder{pattern, std::move(*hold)};
  }
  return fail("could not make a folder for the update: each one went as soon as it was made");
}

// Writes what the file system holds of `folder` (syncfs: every file of the unpacked tree) or, for a
// parent, its entries to the disk.
Result<void> sync_folder(const fs::path& folder, bool whole_file_system) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("could not open {}: {}", folder.string(), std::strerror(errno)));
  int synced = whole_file_system ? ::syncfs(fd) : ::fsync(fd);
  int error = errno;
  ::close(fd);
  if (synced != 0) return fail(fmt::format("could not write {} to the disk: {}", folder.string(), std::strerror(error)));
  return {};
}

bool is_marked(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(folder / kInstallMarker, ec));
}

// Gives the unpacked folder the install folder's group, or says why it keeps another one (a group
// the user is no member of).
void keep_group(const fs::path& staging, gid_t group) {
  struct stat made {};
  if (::stat(staging.c_str(), &made) != 0 || made.st_gid == group) return;
  if (::chown(staging.c_str(), static_cast<uid_t>(-1), group) == 0) return;
  log_targets::updates()->warn("the install folder's group {} cannot be kept ({}); the updated folder has group {}", group,
                               std::strerror(errno), made.st_gid);
}

// An argument or environment list as exec takes it; built before a fork, so that the child only
// calls what is safe there. Sealed where it is used (a moved short string moves its letters).
struct ExecList {
  std::vector<std::string> items;
  std::vector<char*> pointers;
  char** seal() {
    pointers.clear();
    for (auto& item : items) pointers.push_back(item.data());
    pointers.push_back(nullptr);
    return pointers.data();
  }
};

// The program of `folder` with `args` less their first (the program path).
ExecList program_args(const fs::path& folder, const std::vector<std::string>& args) {
  ExecList list;
  list.items.push_back((folder / "tolvenmarch").string());
  list.items.insert(list.items.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
  return list;
}

// This process's environment without the start report's variable, and with it when `report`.
ExecList program_environment(bool report) {
  ExecList list;
  const std::string prefix = std::string(kStartedFdVariable) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (!std::string_view(*entry).starts_with(prefix)) list.items.emplace_back(*entry);
  if (report) list.items.push_back(prefix + std::to_string(kStartedFd));
  return list;
}

using StartFailure = platform::Installer::StartFailure;
using StartFailureKind = platform::Installer::StartFailureKind;

// Signals that end a program from outside (a kill, a logout, a closed terminal), not by a fault of
// its own.
bool signal_from_outside(int signal) { return signal == SIGKILL || signal == SIGTERM || signal == SIGINT || signal == SIGHUP; }

// What a child's wait status says about a program that ended before it had started.
StartFailure ended_failure(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return {signal_from_outside(signal) ? StartFailureKind::stopped : StartFailureKind::broken,
            fmt::format("the new version ended at start on signal {} ({})", signal, ::strsignal(signal))};
  }
  const int code = WEXITSTATUS(status);
  return {code == 0 ? StartFailureKind::stopped : StartFailureKind::broken,
          fmt::format("the new version ended at start with exit status {}", code)};
}

// Waits for `pid` to end, giving it `grace` before it is killed; its wait status, or none when this
// process had to kill it (so its end says nothing of a signal from outside).
std::optional<int> reap(pid_t pid, std::chrono::milliseconds grace) {
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < end) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return status;
    ::usleep(10'000);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

// A program that closed its start report without a word: it has ended, or is ending.
StartFailure closed_failure(pid_t pid, std::chrono::milliseconds grace) {
  if (auto status = reap(pid, grace)) return ended_failure(*status);
  return {StartFailureKind::broken,
          fmt::format("the new version closed its start report without starting and did not end within {} s", grace.count() / 1000)};
}

// Whether the report's end holds the new program's byte now.
bool reported(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 0) != 1) return false;
  char byte = 0;
  return ::read(fd, &byte, 1) == 1;
}

// Starts the program of `folder` with `args` as a child and waits up to `limit` for the byte it
// writes on descriptor 3 once its setup has finished. Ok: it runs on (it is not waited for). Else
// it has ended, or been killed, and the failure says why. A program that reports at the very end of
// the wait is stopped before it is judged, so it never takes the folder's place after it was given
// up on.
Result<void, StartFailure> run_until_started(const fs::path& folder, const std::vector<std::string>& args,
                                             const InstallLimits& limits) {
  const std::chrono::milliseconds limit = limits.started;
  auto cannot_start = [] { return tl::unexpected(StartFailure{StartFailureKind::broken, fmt::format("could not start the new version: {}", std::strerror(errno))}); };
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return cannot_start();
  UniqueFd read_end(report[0]);
  UniqueFd write_end(report[1]);
  ExecList argv = program_args(folder, args);
  ExecList envp = program_environment(true);
  char** argv_list = argv.seal();
  char** envp_list = envp.seal();
  pid_t pid = ::fork();
  if (pid < 0) return cannot_start();
  if (pid == 0) {
    // Only what is safe after a fork: the report end becomes descriptor 3, kept across exec.
    if (write_end.get() == kStartedFd) {
      ::fcntl(kStartedFd, F_SETFD, 0);
    } else if (::dup2(write_end.get(), kStartedFd) < 0) {
      ::_exit(127);
    }
    ::execve(argv_list[0], argv_list, envp_list);
    ::_exit(127);
  }
  write_end.reset();  // the child holds the only write end: it closes when the child ends
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGSTOP);
      if (reported(read_end.get())) {
        ::kill(pid, SIGCONT);
        return {};
      }
      ::kill(pid, SIGKILL);
      (void)reap(pid, std::chrono::milliseconds(0));
      return tl::unexpected(
          StartFailure{StartFailureKind::slow, fmt::format("the new version did not finish starting within {} s", limit.count() / 1000)});
    }
    pollfd wait{read_end.get(), POLLIN, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char byte = 0;
    ssize_t got = ::read(read_end.get(), &byte, 1);
    if (got == 1) return {};
    if (got == 0 || errno != EINTR) break;
  }
  return tl::unexpected(closed_failure(pid, limits.end_grace));
}

// A folder's identity, which a rename keeps.
struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

std::optional<FolderId> folder_id(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::nullopt;
  return FolderId{info.st_dev, info.st_ino};
}

// Swaps two folders in one step; the system's error number when it cannot.
Result<void, int> exchange(const fs::path& one, const fs::path& other) {
  if (::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0) return tl::unexpected(errno);
  return {};
}

// A folder whose device differs from its parent's is the root of a mount; statx also knows a bind
// mount of the same file system.
FolderFacts read_folder_facts(const fs::path& folder) {
  FolderFacts facts;
  struct statx info {};
  if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0) return facts;
  auto has = [&info](std::uint64_t attribute) { return (info.stx_attributes_mask & attribute) != 0 && (info.stx_attributes & attribute) != 0; };
  struct stat parent {};
  const bool other_device = ::stat(folder.parent_path().c_str(), &parent) == 0 &&
                            (major(parent.st_dev) != info.stx_dev_major || minor(parent.st_dev) != info.stx_dev_minor);
  facts.mount_point = other_device || has(STATX_ATTR_MOUNT_ROOT);
  facts.immutable = has(STATX_ATTR_IMMUTABLE);
  facts.append_only = has(STATX_ATTR_APPEND);
  return facts;
}

// Why the file system beside the install folder cannot swap two folders in one step, as taking the
// install folder's place and giving it back need: two fresh folders made there are swapped once, then
// removed. Some file systems refuse (NFS, CIFS, several FUSE ones): an update cannot be installed
// there with the same guarantees. None when the swap works, when the folders could not be made, or
// when the swap failed for a cause that is no refusal (a folder gone): that says nothing of the file
// system, and the install then fails on its own.
std::optional<std::string> exchange_refusal(const fs::path& install_folder) {
  if (auto refused = folder_refusal(install_folder, folder_facts(install_folder))) return refused;
  auto one = make_staging(install_folder);
  if (!one) return std::nullopt;
  std::optional<std::string> refusal;
  if (auto other = make_staging(install_folder)) {
    if (auto swapped = exchange(one->path, other->path); !swapped) {
      if (refuses_exchange(swapped.error()))
        refusal = fmt::format("the file system of {} cannot swap two folders in one step ({}), which installing an update "
                              "needs; updates cannot be installed in this folder",
                              install_folder.parent_path().string(), std::strerror(swapped.error()));
      else
        log_targets::updates()->warn("could not try a swap of two folders beside {}: {}", install_folder.string(),
                                     std::strerror(swapped.error()));
    }
    remove_tree(other->path);
  }
  remove_tree(one->path);
  return refusal;
}

int exec_program(const fs::path& folder, const std::vector<std::string>& args) {
  ExecList argv = program_args(folder, args);
  ExecList envp = program_environment(false);
  char** argv_list = argv.seal();
  ::execve(argv_list[0], argv_list, envp.seal());
  return errno;
}

}  // namespace

FolderFacts folder_facts(const fs::path& folder) { return read_folder_facts(folder); }

bool refuses_exchange(int error) {
  switch (error) {
    case EINVAL:      // the file system has no such swap (NFS, CIFS, several FUSE ones)
    case ENOSYS:      // nor the kernel
    case EOPNOTSUPP:  // ENOTSUP
    case EBUSY:       // a mount point
    case EPERM:       // immutable, append-only, a sticky parent, a security module
    case EACCES:
    case EROFS:
    case EXDEV:       // the two names are on different mounts
      return true;
    default:          // a folder gone (ENOENT, ENOTDIR), a passing fault (EIO, ENOMEM, ENOSPC, ESTALE)
      return false;
  }
}

std::string folder_refusal_text(const fs::path& folder, std::string_view why) {
  return fmt::format("the install folder {} cannot be exchanged for another folder ({}), which installing an update needs; "
                     "updates cannot be installed in this folder",
                     folder.string(), why);
}

std::optional<std::string> folder_refusal(const fs::path& folder, const FolderFacts& facts) {
  if (facts.mount_point) return folder_refusal_text(folder, "it is a mount point");
  if (facts.immutable) return folder_refusal_text(folder, "it is immutable");
  if (facts.append_only) return folder_refusal_text(folder, "it is append-only");
  return std::nullopt;
}

std::optional<int> started_report_fd(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  int fd = -1;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), fd);
  if (error != std::errc() || end != value->data() + value->size() || fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return std::nullopt;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

ProgramPlace program_place(const fs::path& folder, bool reporting) {
  const std::string name = folder.filename().string();
  const std::string::size_type suffix = name.rfind(".update-");
  if (!reporting || !name.starts_with(".") || suffix == std::string::npos || suffix < 2) return {folder, std::nullopt};
  fs::path home = folder.parent_path() / name.substr(1, suffix - 1);
  if (!is_marked(home)) return {folder, std::nullopt};
  return {home, folder};
}

Installer::Installer(std::filesystem::path install_folder, InstallLimits limits, Observer observe,
                     std::optional<int> started_report, std::optional<std::filesystem::path> trial)
    : folder_(std::move(install_folder)),
      limits_(limits),
      observe_(std::move(observe)),
      started_report_(started_report.value_or(-1)),
      trial_(std::move(trial)) {
  // The program that started this one holds the folder until this run reports or ends; this run
  // holds it too before then, so no tidy ever finds it free while a program runs from it.
  if (trial_)
    if (auto hold = hold_folder(*trial_)) trial_hold_ = std::move(*hold);
}

bool Installer::can_replace() const {
  return is_marked(folder_) && ::access(folder_.parent_path().c_str(), W_OK | X_OK) == 0;
}

std::optional<std::string> Installer::probe_refusal() {
  std::lock_guard probe_lock(probe_mutex_);
  std::optional<std::string> found = exchange_refusal(folder_);
  std::lock_guard lock(refusal_mutex_);
  if (!found) found = kept_refusal_;
  if (found && found != refusal_) log_targets::updates()->warn("{}", *found);
  if (!found && refusal_) log_targets::updates()->info("the file system of {} swaps two folders in one step now", folder_.parent_path().string());
  refusal_ = found;
  return found;
}

std::optional<std::string> Installer::known_refusal() const {
  std::lock_guard lock(refusal_mutex_);
  return refusal_ ? refusal_ : kept_refusal_;
}

void Installer::keep_refusal(std::string why) {
  std::lock_guard lock(refusal_mutex_);
  kept_refusal_ = std::move(why);
}

std::optional<fs::path> Installer::staged_folder() const {
  std::lock_guard lock(mutex_);
  return staged_;
}

Result<void> Installer::install(std::string_view package) {
  std::lock_guard lock(mutex_);
  if (installed_) return fail("the update is installed already and waits for the restart");
  if (!is_marked(folder_)) return fail(kCannotReplace);
  struct stat folder_stat {};
  if (::stat(folder_.c_str(), &folder_stat) != 0)
    return fail(fmt::format("could not read {}: {}", folder_.string(), std::strerror(errno)));
  if (auto refused = probe_refusal()) return fail(*refused);
  auto held = make_staging(folder_);
  if (!held) return tl::unexpected(held.error());
  const fs::path& staging = held->path;
  keep_group(staging, folder_stat.st_gid);
  auto unpacked = unpack(package, staging, limits_);
  if (unpacked) unpacked = check_unpacked(staging);
  // The folder keeps its own mode, not the one of a fresh temporary folder.
  if (unpacked && ::chmod(staging.c_str(), folder_stat.st_mode & 0777) != 0)
    unpacked = fail(fmt::format("could not set the mode of the update: {}", std::strerror(errno)));
  if (unpacked) {
    if (observe_) observe_("sync", staging);
    unpacked = sync_folder(staging, true);
  }
  if (!unpacked) {
    remove_tree(staging);
    return unpacked;
  }
  installed_ = true;
  staged_ = staging;
  staged_hold_ = std::move(held->hold);  // until this process ends, or starts the previous program again
  return {};
}

Result<void> Installer::start_again(const std::vector<std::string>& args, const OnPreviousBack& previous_back) {
  // What this process opened stays out of the new program; still open here for the way back.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  auto staged = staged_folder();
  if (!staged) return fail("no update is installed");
  const auto new_tree = folder_id(*staged);
  // Once the new program has swapped the folders, the old tree waits under the unpacked folder's
  // name for the way back: held until the report came (this process then ends) or the previous
  // program starts again.
  auto install_hold = hold_folder(folder_);
  auto started = run_until_started(*staged, args, limits_);
  if (started) return {};
  const StartFailure failure = started.error();
  log_targets::updates()->warn("{}; starting the previous version again", failure.why);
  // The new program takes the folder's place only once it has started: when it got that far and
  // then ended, the old tree (now under the unpacked folder's name) goes back.
  if (new_tree && folder_id(folder_) == new_tree) {
    if (observe_) observe_("exchange", folder_);
    if (auto back = exchange(*staged, folder_); !back)
      return fail(fmt::format("{}; the previous version could not be put back: {}", failure.why, back.error()));
    (void)sync_folder(folder_.parent_path(), false);
  }
  log_targets::updates()->flush();  // the exec below drops what is not written yet
  if (previous_back) previous_back(failure);
  int error = exec_program(folder_, args);
  return fail(fmt::format("{}; the previous version could not be started either: {}", failure.why, std::strerror(error)));
}

Installer::StartReport Installer::report_started() {
  int fd = started_report_.exchange(-1);
  if (fd < 0) return StartReport::none;
  UniqueFd report(fd);
  std::lock_guard lock(mutex_);
  if (trial_) {
    if (observe_) observe_("exchange", folder_);
    if (auto swapped = exchange(*trial_, folder_); !swapped) {
      // This run ends without a word on the report, which closes only then: the program that waits
      // sees an end of its own, not one it has to force, and goes back to its own version.
      (void)report.release();  // closed on exec, and at this process's end
      const std::string cause = std::strerror(swapped.error());
      if (!refuses_exchange(swapped.error())) {
        log_targets::updates()->warn("could not take the place of {} ({}); the version that waits runs again", folder_.string(),
                                     cause);
        return StartReport::failed;
      }
      std::string why = folder_refusal_text(folder_, cause);
      log_targets::updates()->error("{}", why);
      keep_refusal(std::move(why));
      return StartReport::refused;
    }
    swapped_out_ = std::move(trial_);  // now the old tree's name
    trial_.reset();
    trial_hold_.reset();
    if (observe_) observe_("sync", folder_.parent_path());
    if (auto synced = sync_folder(folder_.parent_path(), false); !synced) log_targets::updates()->warn("{}", synced.error());
  }
  char byte = 1;
  while (::write(report.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  return StartReport::took_place;
}

bool Installer::on_trial() const {
  std::lock_guard lock(mutex_);
  return trial_.has_value();
}

void Installer::tidy() {
  // The tree this run replaced: the program that waited for this run's report lets go of it as soon
  // as it has read the report, and ends.
  std::optional<fs::path> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(swapped_out_, std::nullopt);
  }
  if (replaced && remove_once_let_go(*replaced, limits_.let_go) == Tidied::in_use)
    log_targets::updates()->info("{}, the tree this version replaced, is still in use; a later start removes it", replaced->string());
  std::lock_guard lock(mutex_);
  std::lock_guard probe_lock(probe_mutex_);
  if (installed_ || trial_ || !is_marked(folder_)) return;
  std::error_code ec;
  fs::path previous = folder_.parent_path() / ("." + folder_.filename().string() + ".previous");
  if (fs::exists(fs::symlink_status(previous, ec))) remove_tree(previous);
  // What another copy of the program uses (two users' sessions on one install folder) stays.
  const std::string stale = "." + folder_.filename().string() + ".update-";
  for (auto it = fs::directory_iterator(folder_.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(stale) || !it->is_directory(ec) || it->is_symlink(ec)) continue;
    switch (remove_unless_held(it->path())) {
      case Tidied::removed: log_targets::updates()->info("removed {}, left by an update", it->path().string()); break;
      case Tidied::in_use: log_targets::updates()->info("{} is in use by another process; it stays", it->path().string()); break;
      case Tidied::gone: break;
    }
  }
}

}  // namespace tolvenmarch::platform::linux
