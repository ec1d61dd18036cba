#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "util/log.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

namespace tolvenmarch::atomic_file {
namespace {

auto file_log() { return log::get("tolvenmarch_lib::atomic_file"); }

// A temporary file's name ends in one 32-bit random number, written as 8 lower-case hex digits.
constexpr std::size_t kTempDigits = 8;
static_assert(std::numeric_limits<std::random_device::result_type>::max() == 0xffff'ffffu);

std::string temp_name(const std::filesystem::path& target, std::random_device::result_type number) {
  return temp_prefix(target) + fmt::format("{:08x}", number);
}

tl::unexpected<Error> os_failure(int code) { return fail(os_error_text(code)); }

Result<void> write_all(int fd, std::string_view bytes, const WriteFn& write) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (written == 0) return os_failure(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The folder, opened and locked for the save; the lock goes with the descriptor. A file system
// without advisory locks still saves: the rename alone keeps each save whole.
Result<UniqueFd> lock_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return os_failure(errno);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    file_log()->warn("could not lock folder {}: {}", folder.string(), os_error_text(errno));
    break;
  }
  return fd;
}

struct TempFile {
  std::filesystem::path path;
  UniqueFd fd;
};

// Creates a temporary file that no other save uses: a random name, opened exclusively.
Result<TempFile> create_temp(const std::filesystem::path& target) {
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp = temp_name(target, random());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() >= 0) return TempFile{std::move(temp), std::move(fd)};
    if (errno != EEXIST || attempt == 16) return os_failure(errno);
  }
}

// Writes, flushes and closes the temporary file.
Result<void> write_temp(TempFile& temp, const std::filesystem::path& target, std::string_view bytes,
                        const WriteFn& write) {
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(temp.fd.get(), old.st_mode & 07777);
  if (auto written = write_all(temp.fd.get(), bytes, write); !written) return written;
  if (::fsync(temp.fd.get()) != 0) return os_failure(errno);
  if (temp.fd.close() != 0) return os_failure(errno);
  return {};
}

// Flushes the folder entry of the rename. The new file is already in place, so a failure here is
// only logged: reporting it would make the caller believe the old content is still there.
void sync_folder(int folder_fd, const std::filesystem::path& folder) {
  if (::fsync(folder_fd) == 0) return;
  int code = errno;
  if (code == EINVAL || code == ENOTSUP) return;  // file systems without folder flushes
  file_log()->warn("could not flush folder {}: {}", folder.string(), os_error_text(code));
}

}  // namespace

std::string temp_prefix(const std::filesystem::path& path) { return path.string() + ".tmp-"; }

bool is_temp_name(std::string_view name, std::string_view file_name) {
  const std::string prefix = temp_prefix(std::filesystem::path(file_name));
  if (name.size() != prefix.size() + kTempDigits || !name.starts_with(prefix)) return false;
  const std::string_view digits = name.substr(prefix.size());
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::size_t remove_leftover_temps(const std::filesystem::path& path) {
  const auto folder_path = path.parent_path();
  auto folder = lock_folder(folder_path);
  if (!folder) return 0;
  const std::string file_name = path.filename().string();
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder_path.empty() ? "." : folder_path, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_temp_name(name, file_name)) continue;
    // The entry itself, not what a link leads to: only a plain file is a save's.
    struct stat entry {};
    if (::fstatat(folder->get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode)) continue;
    if (::unlinkat(folder->get(), name.c_str(), 0) == 0) ++removed;
    else if (errno != ENOENT) file_log()->warn("could not remove {}: {}", it->path().string(), os_error_text(errno));
  }
  return removed;
}

Result<void> save(const std::filesystem::path& path, std::string_view bytes) {
  return save(path, bytes, [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); });
}

Result<void> save(const std::filesystem::path& path, std::string_view bytes, const WriteFn& write) {
  auto folder = lock_folder(path.parent_path());
  if (!folder) return tl::unexpected(folder.error());
  auto temp = create_temp(path);
  if (!temp) return tl::unexpected(temp.error());
  auto written = write_temp(*temp, path, bytes, write);
  if (written && ::rename(temp->path.c_str(), path.c_str()) != 0) written = os_failure(errno);
  if (!written) {
    ::unlink(temp->path.c_str());
    return written;
  }
  sync_folder(folder->get(), path.parent_path());
  return {};
}

Result<void> replace_with(const std::filesystem::path& written, const std::filesystem::path& path) {
  auto folder = lock_folder(path.parent_path());
  if (!folder) return tl::unexpected(folder.error());
  UniqueFd file(::open(written.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return os_failure(errno);
  if (::fsync(file.get()) != 0) return os_failure(errno);
  if (file.close() != 0) return os_failure(errno);
  if (::rename(written.c_str(), path.c_str()) != 0) return os_failure(errno);
  sync_folder(folder->get(), path.parent_path());
  return {};
}

}  // namespace tolvenmarch::atomic_file
