// Where the program keeps its files, named after the application identifier:
//   configuration folder  $XDG_CONFIG_HOME/com.tolvenmarch.desktop   (settings.json)
//   local data folder     $XDG_DATA_HOME/com.tolvenmarch.desktop     (history.db, telemetry.json, work folders)
//   log folder            <local data folder>/logs
// An XDG variable that is unset, empty or not an absolute path is ignored in favour of ~/.config and
// ~/.local/share; without a usable HOME either, the folder cannot be resolved (an error). Nothing is
// created here.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/env.h"
#include "util/result.h"

namespace tolvenmarch::folders {

inline constexpr std::string_view kAppId = "com.tolvenmarch.desktop";

Result<std::filesystem::path> config_dir(const env::Env& env);
Result<std::filesystem::path> data_dir(const env::Env& env);
Result<std::filesystem::path> log_dir(const env::Env& env);
// The resource folder: the folder of this program's own executable (where `listener/` sits); none
// when the system does not say.
std::optional<std::filesystem::path> resource_dir();

}  // namespace tolvenmarch::folders
