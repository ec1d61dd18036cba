// Saves a file so that readers see either the old bytes or the new ones, never a mix, even across a
// crash or a save by another process: the bytes go to a temporary file of a name of its own beside
// the file ("<name>.tmp-" and random letters, created exclusively), are flushed to disk, the
// temporary file is renamed over the old one and the folder is flushed. Saves hold an advisory
// lock on the folder, so two processes saving into one folder take turns. An existing file keeps
// its permission bits. The folder must exist. Errors carry the system's text ("No space left on
// device (os error 28)").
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

// "settings.json" -> "settings.json.tmp-": every temporary file of a save starts with it, and goes on
// with exactly 8 lower-case hex digits.
std::string temp_prefix(const std::filesystem::path& path);

// Whether `name` (a file name, no folder) is one a save of a file named `file_name` gives its
// temporary file.
bool is_temp_name(std::string_view name, std::string_view file_name);

// Removes the temporary files that saves of `path` left behind when the process ended during a save,
// under the folder's lock, so a save of another process on its way keeps its own. Only plain files
// named as a save names them go: a link, a folder or a file of another name ("settings.json.tmp-mine")
// is someone else's. Answers how many were removed; a file that cannot be removed is logged and left.
std::size_t remove_leftover_temps(const std::filesystem::path& path);

Result<void> save(const std::filesystem::path& path, std::string_view bytes);
Result<void> save(const std::filesystem::path& path, std::string_view bytes, const WriteFn& write);

// Puts a file written by other means (a database copy) in place of `path` the same way: flushes it
// to disk, renames it over `path` under the folder's lock and flushes the folder. `written` must be
// in the same folder as `path`. On failure `written` is left where it was.
Result<void> replace_with(const std::filesystem::path& written, const std::filesystem::path& path);

}  // namespace tolvenmarch::atomic_file
