#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/log.h"
#include "util/os_error.h"
#include "util/unique_fd.h"

namespace tolvenmarch::atomic_file {
namespace {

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

// Writes, flushes and closes the temporary file.
Result<void> write_temp(const std::filesystem::path& temp, const std::filesystem::path& target,
                        std::string_view bytes, const WriteFn& write) {
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return os_failure(errno);
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd.get(), old.st_mode & 07777);
  if (auto written = write_all(fd.get(), bytes, write); !written) return written;
  if (::fsync(fd.get()) != 0) return os_failure(errno);
  if (fd.close() != 0) return os_failure(errno);
  return {};
}

// Flushes the folder entry of the rename. The new file is already in place, so a failure here is
// only logged: reporting it would make the caller believe the old content is still there.
void sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0 && ::fsync(fd.get()) == 0) return;
  int code = errno;
  if (code == EINVAL || code == ENOTSUP) return;  // file systems without folder flushes
  log::get("tolvenmarch_lib::atomic_file")->warn("could not flush folder {}: {}", folder.string(), os_error_text(code));
}

}  // namespace

std::filesystem::path temp_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  return temp;
}

Result<void> save(const std::filesystem::path& path, std::string_view bytes) {
  return save(path, bytes, [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); });
}

Result<void> save(const std::filesystem::path& path, std::string_view bytes, const WriteFn& write) {
  auto temp = temp_path(path);
  auto written = write_temp(temp, path, bytes, write);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = os_failure(errno);
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  sync_folder(path.parent_path());
  return {};
}

}  // namespace tolvenmarch::atomic_file
