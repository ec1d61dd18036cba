#include "util/tool_path.h"

#include <system_error>

#include "util/folders.h"

namespace tolvenmarch::tool_path {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows symbolic links
}

std::vector<fs::path> absolute_path_folders(const env::Env& env) {
  std::vector<fs::path> out;
  auto path = env("PATH");
  if (!path) return out;
  std::string_view rest = *path;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

std::optional<fs::path> find_tool(std::string_view name, const env::Env& env,
                                  const std::vector<fs::path>& fallback_folders) {
  for (const auto& folder : absolute_path_folders(env)) {
    if (is_file(folder / name)) return folder / name;
  }
  for (const auto& folder : fallback_folders) {
    if (is_file(folder / name)) return folder / name;
  }
  return std::nullopt;
}

std::optional<fs::path> user_bin_folder(const env::Env& env) {
  auto home = env::non_empty(env, "HOME");
  if (!home || home->front() != '/') return std::nullopt;
  return fs::path(*home) / ".local" / "bin";
}

std::optional<fs::path> own_tools_folder(const env::Env& env) {
  auto data = folders::data_dir(env);
  if (!data) return std::nullopt;
  return *data / "tools";
}

}  // namespace tolvenmarch::tool_path
