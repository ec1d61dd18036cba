#include "platform/linux/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <fcntl.h>  // AT_FDCWD
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "util/log.h"

namespace tolvenmarch::platform::linux {
namespace {

namespace fs = std::filesystem;

auto installer_log() { return log::get("tolvenmarch_lib::updates"); }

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

// Unpacks the package into `into` (an empty folder), checking every entry before it is written.
Result<void> unpack(std::string_view package, const fs::path& into) {
  ReadArchive reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_zstd(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
    return fail("the update package is no archive: " + archive_text(reader.get()));
  WriteArchive writer(archive_write_disk_new(), archive_write_free);
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  for (;;) {
    archive_entry* entry = nullptr;
    int read = archive_read_next_header(reader.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    if (read != ARCHIVE_OK) return fail("the update package is damaged: " + archive_text(reader.get()));
    auto name = inner_name(archive_entry_pathname(entry));
    if (!name) return fail(fmt::format("the update package holds a name outside its folder: {}", archive_entry_pathname(entry)));
    if (auto checked = check_entry(entry, *name); !checked) return checked;
    if (*name == ".") continue;  // the folder itself
    archive_entry_set_pathname(entry, (into / *name).c_str());
    if (const char* hardlink = hard_link_of(entry)) archive_entry_set_hardlink(entry, (into / *inner_name(hardlink)).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return fail(fmt::format("could not unpack {}: {}", name->string(), archive_text(writer.get())));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      int data = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (data == ARCHIVE_EOF) break;
      if (data != ARCHIVE_OK) return fail("the update package is damaged: " + archive_text(reader.get()));
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
        return fail(fmt::format("could not unpack {}: {}", name->string(), archive_text(writer.get())));
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return fail(fmt::format("could not unpack {}: {}", name->string(), archive_text(writer.get())));
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return fail("could not unpack the update: " + archive_text(writer.get()));
  return {};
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

Result<fs::path> make_staging(const fs::path& folder) {
  std::string pattern = (folder.parent_path() / ("." + folder.filename().string() + ".update-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail(fmt::format("could not make a folder for the update: {}", std::strerror(errno)));
  return fs::path(pattern);
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) installer_log()->warn("could not remove {}: {}", path.string(), ec.message());
}

}  // namespace

Installer::Installer(std::filesystem::path install_folder) : folder_(std::move(install_folder)) {}

Result<void> Installer::install(std::string_view package) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(folder_ / kInstallMarker, ec))) return fail(kCannotReplace);
  auto staging = make_staging(folder_);
  if (!staging) return tl::unexpected(staging.error());
  auto unpacked = unpack(package, *staging);
  if (unpacked) unpacked = check_unpacked(*staging);
  if (!unpacked) {
    remove_tree(*staging);
    return unpacked;
  }
  if (::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, folder_.c_str(), RENAME_EXCHANGE) != 0) {
    std::string reason = std::strerror(errno);
    remove_tree(*staging);
    return fail(fmt::format("could not put the update in place: {}", reason));
  }
  remove_tree(*staging);  // now the old installation
  return {};
}

Result<void> Installer::start_again(const std::vector<std::string>& args) {
  std::string program = (folder_ / "tolvenmarch").string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  for (auto& arg : rest) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return fail(fmt::format("could not start {}: {}", program, std::strerror(errno)));
}

}  // namespace tolvenmarch::platform::linux
