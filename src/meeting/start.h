// Where the listener program sits and how it is started: the file `tolvenmarch-listener` in the
// folder `listener` under the resource folder (the folder of the program's own executable).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/wire.h"
#include "util/env.h"

namespace tolvenmarch::meeting {

inline constexpr const char* kListenerFolder = "listener";
inline constexpr const char* kListenerProgram = "tolvenmarch-listener";
inline constexpr const char* kListenerWavVariable = "TOLVENMARCH_LISTENER_WAV";

// The listener's path when it names an existing regular file; none otherwise, also when the
// resource folder is unknown.
std::optional<std::filesystem::path> listener_path(const std::optional<std::filesystem::path>& resource_folder);

// The listener's arguments: `--wav` and the value of TOLVENMARCH_LISTENER_WAV when it is set (it wins
// over a target), else `--app` and the target when one is given and not empty; always `--translate-to`
// and the user's language.
std::vector<std::string> listener_args(const env::Env& env, const std::optional<std::string>& target, records::Lang user);

}  // namespace tolvenmarch::meeting
