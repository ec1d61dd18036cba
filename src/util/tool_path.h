// Finding a command-line tool's program: the absolute folders of PATH in order (relative entries
// are skipped, so the working folder never decides which program runs), then folders given by the
// caller (~/.local/bin, the program's own tools folder under the data folder). A candidate counts
// when it is a regular file, reached directly or through symbolic links.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "util/env.h"

namespace tolvenmarch::tool_path {

// The first `name` in the absolute PATH folders, then in `fallback_folders`; none when absent.
std::optional<std::filesystem::path> find_tool(std::string_view name, const env::Env& env,
                                               const std::vector<std::filesystem::path>& fallback_folders);

// ~/.local/bin, when HOME is set.
std::optional<std::filesystem::path> user_bin_folder(const env::Env& env);
// The program's own tools folder: <data folder>/tools.
std::optional<std::filesystem::path> own_tools_folder(const env::Env& env);

}  // namespace tolvenmarch::tool_path
