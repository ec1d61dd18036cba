/*
 * Deletes the model files and the listening model that earlier use left on disk, and adds up the
 * bytes freed. It looks in the default models folder and, when the settings name a different one,
 * there too. Failures are logged or ignored and never stop the remaining steps.
 */
#include "app/leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "util/log.h"
#include "util/os_error.h"
#include "util/unicode.h"

namespace tolvenmarch::leftovers {
namespace {

constexpr std::string_view kTarget = "tolvenmarch_lib::leftovers";
constexpr const char* kModelBases[] = {"gemma-4-E2B-it-Q4_K_M.gguf", "gemma-4-E4B-it-Q4_K_M.gguf"};
// Each base name is tried with each suffix, so six names are checked per folder; the empty suffix
// stands for the plain file.
constexpr const char* kModelSuffixes[] = {"", ".part", ".moving"};

// Size of a path without following links; what cannot be read counts 0.
std::uint64_t size_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  if (!S_ISDIR(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
  std::uint64_t total = 0;
  std::error_code ec;
  // An error while listing ends the loop, and what was added up so far is returned.
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    total += size_of(it->path());
  return total;
}

// The default folder always comes first; remove_old_models relies on that position.
std::vector<std::filesystem::path> search_folders(const std::filesystem::path& local_data, const nlohmann::json& settings) {
  std::vector<std::filesystem::path> folders{local_data / "models"};
  if (!settings.is_object()) return folders;
  auto it = settings.find("localFolder");
  if (it == settings.end() || !it->is_string()) return folders;
  std::string text = it->get<std::string>();
  if (unicode::trim(text).empty()) return folders;
  std::filesystem::path extra(text);
  // Compare component by component, so a trailing separator names the same folder.
  auto components = [](const std::filesystem::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p)
      if (!part.empty()) parts.push_back(part.string());
    return parts;
  };
  // For example, with local data in "/d", "/d/models/" splits into "/", "d", "models", the same as
  // the default, and is not searched twice.
  if (components(extra) != components(folders[0])) folders.push_back(extra);
  return folders;
}

std::uint64_t remove_model_files(const std::filesystem::path& folder) {
  std::uint64_t freed = 0;
  for (const char* base : kModelBases) {
    for (const char* suffix : kModelSuffixes) {
      auto path = folder / (std::string(base) + suffix);
      // Measured before the unlink, since the size cannot be read afterwards; it counts only if
      // the removal succeeds.
      std::uint64_t size = size_of(path);
      if (::unlink(path.c_str()) == 0) {
        freed += size;
      } else if (errno != ENOENT) {
        log::get(kTarget)->warn("could not remove the old model {}: {}", path.string(), os_error_text(errno));
      }
    }
  }
  return freed;
}

std::uint64_t remove_listening_model(const std::filesystem::path& folder) {
  auto path = folder / "meeting" / "wendrow-int8-v1";
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  std::uint64_t size = size_of(path);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // removes links themselves, never their targets
  if (ec) {
    log::get(kTarget)->warn("could not remove the old listening model {}: {}", path.string(), ec.message());
    // A failed removal counts as 0, even if some of the content is already gone.
    return 0;
  }
  return size;
}

}  // namespace

std::uint64_t remove_old_models(const std::filesystem::path& local_data, const nlohmann::json& settings) {
  std::uint64_t freed = 0;
  auto folders = search_folders(local_data, settings);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    freed += remove_model_files(folders[i]);
    freed += remove_listening_model(folders[i]);
    ::rmdir((folders[i] / "meeting").c_str());  // only when empty; failures do not matter
    // Only the default folder is removed, and only when empty; a folder named in the settings
    // stays.
    if (i == 0) ::rmdir(folders[i].c_str());
  }
  return freed;
}

void cleanup_leftovers_thread(const std::filesystem::path& local_data, const nlohmann::json& settings) {
  std::uint64_t freed = remove_old_models(local_data, settings);
  // Whole units of 1,048,576 bytes, rounded down: 3,670,016 bytes are logged as 3 MB.
  if (freed != 0) log::get("tolvenmarch_lib")->info("removed the old on-device models: {} MB freed", freed / 1'048'576);
}

}  // namespace tolvenmarch::leftovers
