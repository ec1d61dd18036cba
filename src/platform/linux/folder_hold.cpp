/*
 * Keeps a folder from being removed while it is in use, through flock on the folder itself. Users
 * hold a shared lock for as long as they keep the descriptor from hold_folder; removal needs the
 * exclusive lock, which is refused while a shared one exists. After locking, both sides check that
 * the path still names the locked folder.
 */
#include "platform/linux/folder_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "util/log_targets.h"
#include "util/os_error.h"

namespace tolvenmarch::platform::linux {
namespace {

namespace fs = std::filesystem;

UniqueFd open_folder(const fs::path& folder) {
  // O_CLOEXEC keeps started programs from inheriting the descriptor, which would prolong the lock.
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Whether `folder` still names the folder open on `fd` (a rename, a swap or a removal moves it away).
bool still_named(int fd, const fs::path& folder) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(folder.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

int lock(int fd, int how) {
  int locked = 0;
  // Only an interrupted call is repeated; other errors leave errno for the caller.
  while ((locked = ::flock(fd, how)) != 0 && errno == EINTR) {
  }
  return locked;
}

}  // namespace

std::optional<UniqueFd> hold_folder(const fs::path& folder) {
  UniqueFd fd = open_folder(folder);
  if (fd.get() < 0) return std::nullopt;
  if (lock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
    // A tidy holds it alone: it is removing the folder.
    if (errno == EWOULDBLOCK) return std::nullopt;
    log_targets::updates()->warn("could not lock {} ({}); it is used without a lock", folder.string(), os_error_text(errno));
    return fd;
  }
  // The folder may have been removed or replaced between open and lock, and a lock on the old one
  // would protect nothing.
  if (!still_named(fd.get(), folder)) return std::nullopt;
  return fd;
}

Tidied remove_unless_held(const fs::path& folder) {
  UniqueFd fd = open_folder(folder);
  if (fd.get() < 0) {
    // Missing, not a folder, or a symbolic link: there is nothing here to remove.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return Tidied::gone;
    log_targets::updates()->warn("could not look at {} ({}); it stays", folder.string(), os_error_text(errno));
    return Tidied::in_use;
  }
  if (lock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      log_targets::updates()->warn("could not lock {} ({}); it stays", folder.string(), os_error_text(errno));
    return Tidied::in_use;
  }
  if (!still_named(fd.get(), folder)) return Tidied::gone;
  remove_tree(folder);
  return Tidied::removed;
}

Tidied remove_once_let_go(const fs::path& folder, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const Tidied tidied = remove_unless_held(folder);
    // Tested after the attempt, so even a limit of 0 tries once.
    if (tidied != Tidied::in_use || std::chrono::steady_clock::now() >= end) return tidied;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) log_targets::updates()->warn("could not remove {}: {}", path.string(), ec.message());
}

}  // namespace tolvenmarch::platform::linux
