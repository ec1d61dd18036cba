// Removal of the on-device model files and the listening-model folder that older versions left in
// the local data folder (and in the old `localFolder` setting). One pass per start, on its own thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace tolvenmarch::leftovers {

// Removes what older versions left; returns the bytes freed. Links are removed, never followed.
std::uint64_t remove_old_models(const std::filesystem::path& local_data, const nlohmann::json& settings);

// The clean-up thread's body: removes, then logs the space freed when there was any.
void cleanup_leftovers_thread(const std::filesystem::path& local_data, const nlohmann::json& settings);

}  // namespace tolvenmarch::leftovers
