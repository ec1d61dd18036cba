/*
 * Splits cache placement and autostart by edition: a packaged build uses the package's cache
 * folder and startup task, a plain one the caller's fallback and the platform's autostart entry.
 * Applying carries the setting out to the system, while syncing carries the startup task's state
 * back into the store and applies the setting only when the task is plainly off. Both read the
 * setting through one rule, so a missing key means the same in each direction. Failures are logged
 * and end in a fallback or an empty answer.
 */
#include "app/package.h"

#include "settings/settings_store.h"
#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::package {
namespace {

auto core_log() { return log::get("tolvenmarch_lib"); }

// "build", or a preset's "build-<name>" ("build-asan", "build-fuzz"), letter case aside.
bool is_build_folder_name(const std::string& name) {
  if (name.size() < 5 || !unicode::equals_ignoring_ascii_case(std::string_view(name).substr(0, 5), "build")) return false;
  // A five-letter name is settled before name[5] is read. "build-" fails because nothing follows
  // the hyphen, and "builds" because there is no hyphen.
  return name.size() == 5 || (name[5] == '-' && name.size() > 6);
}

}  // namespace

std::filesystem::path cache_dir(platform::Package& package, std::string_view name, const std::filesystem::path& fallback) {
  if (!package.is_packaged()) return fallback;
  auto folder = package.cache_folder();
  if (!folder) {
    log::get("tolvenmarch_lib::package")->warn("no package cache folder, {} stays in AppData: {}", name, folder.error());
    return fallback;
  }
  return *folder / name;
}

bool is_dev_build(const std::filesystem::path& program) {
  // The climb starts at the program's own file name and goes on past a match without a
  // CMakeLists.txt. For /src/app/build-asan/bin/tool it passes "tool" and "bin", then looks for
  // /src/app/CMakeLists.txt.
  for (auto path = program; !path.empty(); path = path.parent_path()) {
    if (is_build_folder_name(path.filename().string())) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(path.parent_path() / "CMakeLists.txt", ec)) return true;
    }
    // A root folder is its own parent, so an absolute path would loop forever without this; a
    // relative one ends by becoming empty.
    if (path == path.parent_path()) break;
  }
  return false;
}

bool wanted_autostart(const nlohmann::json& settings) {
  if (!settings.is_object()) return true;
  auto it = settings.find("autostart");
  // The type is tested before get<bool>, which throws on other types; null, 0 or "false" therefore
  // leave autostart on.
  return !(it != settings.end() && it->is_boolean() && it->get<bool>() == false);
}

std::optional<bool> apply_autostart(const AutostartContext& context, const nlohmann::json& settings) {
  bool wanted = wanted_autostart(settings);
  if (context.package.is_packaged()) {
    auto state = context.package.startup_task_set(wanted);
    if (!state) {
      core_log()->warn("could not change the startup task: {}", state.error());
      return std::nullopt;
    }
    // The answer comes from the state the call returned, not from `wanted`: off_by_user gives
    // false even when on was asked for.
    return *state == platform::TaskState::on;
  }
  if (context.program && is_dev_build(*context.program)) {
    core_log()->debug("autostart left alone: a build run from a project folder");
    return std::nullopt;
  }
  if (wanted) {
    if (auto enabled = context.autostart.enable(); !enabled) {
      core_log()->warn("could not change autostart: {}", enabled.error());
      return std::nullopt;
    }
    return true;
  }
  auto enabled = context.autostart.is_enabled();
  if (!enabled || !*enabled) return false;
  if (auto disabled = context.autostart.disable(); !disabled) {
    core_log()->warn("could not change autostart: {}", disabled.error());
    return std::nullopt;
  }
  return false;
}

void autostart_at_start(const AutostartContext& context, const nlohmann::json& settings) {
  apply_autostart(context, settings);
}

void sync_autostart_from_startup_task(const AutostartContext& context, settings::SettingsStore& store,
                                      const std::function<void(const nlohmann::json&)>& emit_changed) {
  auto state = context.package.startup_task_state();
  if (!state) {
    core_log()->warn("could not read the startup task: {}", state.error());
    return;
  }
  bool real = false;
  switch (*state) {
    case platform::TaskState::on: real = true; break;
    case platform::TaskState::off_by_user:
    case platform::TaskState::off_by_policy: real = false; break;
    // Only a plain off is retried; a choice made by the user or a policy stands. An empty answer
    // is not equal to true, so a failed change counts as off.
    case platform::TaskState::off: real = apply_autostart(context, store.get()) == true; break;
  }
  // Compared and written in the save order, so a page's save on its way is neither lost nor undone.
  auto written = store.update(
      [real](const nlohmann::json& current) -> std::optional<nlohmann::json> {
        // Compared by meaning, not by key: with the task on, settings that lack `autostart`
        // already agree and are left as they are.
        if (wanted_autostart(current) == real) return std::nullopt;
        return settings::with_key(current, "autostart", real);
      },
      emit_changed);
  if (!written) core_log()->warn("could not save autostart: {}", written.error());
}

}  // namespace tolvenmarch::package
