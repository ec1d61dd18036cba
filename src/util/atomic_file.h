// Saves a file so that readers see either the old bytes or the new ones, never a mix, even across a
// crash: the bytes go to "<name>.tmp" beside the file, are flushed to disk, the temporary file is
// renamed over the old one and the folder is flushed. An existing file keeps its permission bits.
// The folder must exist. Errors carry the system's text ("No space left on device (os error 28)").
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "util/result.h"

namespace tolvenmarch::atomic_file {

// The write step, shaped like ::write: bytes written, or -1 with errno set. Tests pass one that fails.
using WriteFn = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// "settings.json" -> "settings.json.tmp", in the same folder.
std::filesystem::path temp_path(const std::filesystem::path& path);

Result<void> save(const std::filesystem::path& path, std::string_view bytes);
Result<void> save(const std::filesystem::path& path, std::string_view bytes, const WriteFn& write);

}  // namespace tolvenmarch::atomic_file
