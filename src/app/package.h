// The installed edition and autostart: which edition runs (plain or packaged), the packaged build's
// cache folder for the tools' work folders, and the autostart rules of both editions: applying the
// `autostart` setting, and bringing the setting into line with a packaged build's startup task.
// Everything here blocks (startup-task calls, file writes): run it on the blocking pool.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/autostart.h"
#include "platform/package.h"

namespace tolvenmarch::settings {
class SettingsStore;
}

namespace tolvenmarch::package {

// The tools' work folder: inside the package's cache folder when packaged, else `fallback`.
std::filesystem::path cache_dir(platform::Package& package, std::string_view name, const std::filesystem::path& fallback);

// A build run from the project's own folder: some ancestor named "build" (any case) whose parent
// holds CMakeLists.txt. Autostart is left alone for it.
bool is_dev_build(const std::filesystem::path& program);

// Wanted autostart: on unless `autostart` is the boolean false.
bool wanted_autostart(const nlohmann::json& settings);

struct AutostartContext {
  platform::Package& package;
  platform::Autostart& autostart;
  std::optional<std::filesystem::path> program;  // the program's own path, when known
};

// The real autostart state after applying the wanted one; none when left alone or the change failed.
std::optional<bool> apply_autostart(const AutostartContext& context, const nlohmann::json& settings);

// A plain installation's start-up step: applies the setting; the answer is not used.
void autostart_at_start(const AutostartContext& context, const nlohmann::json& settings);

// A packaged build's start-up step: reads the startup task and writes the real state back into
// `autostart` when they differ, announcing it with an empty `from` through `emit_changed`, which is
// called from the save's place in the save order (SettingsStore::update).
void sync_autostart_from_startup_task(const AutostartContext& context, settings::SettingsStore& store,
                                      const std::function<void(const nlohmann::json&)>& emit_changed);

}  // namespace tolvenmarch::package
