/*
 * Works out folder paths from the variables an Env gives, without checking that the folders exist.
 * The configuration and data folders share one lookup that tries the XDG variable, then HOME, then
 * fails. The log folder is built on the data folder and so passes on its error. The resource
 * folder uses no Env and asks the kernel for the running executable.
 */
#include "util/folders.h"

#include <optional>
#include <string>

namespace tolvenmarch::folders {
namespace {

std::optional<std::filesystem::path> absolute_var(const env::Env& env, std::string_view name) {
  auto value = env::non_empty(env, name);
  if (!value) return std::nullopt;
  std::filesystem::path path(*value);
  // A relative path would change meaning with the working directory, so it counts as unset and the
  // caller tries its next choice.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The XDG base folder `variable`, else HOME joined with `fallback`.
Result<std::filesystem::path> base_dir(const env::Env& env, std::string_view variable, std::string_view fallback,
                                       std::string_view what) {
  if (auto path = absolute_var(env, variable)) return *path;
  if (auto home = absolute_var(env, "HOME")) return *home / fallback;
  return fail("could not find the " + std::string(what) + " folder: neither " + std::string(variable) +
              " nor HOME is an absolute path");
}

}  // namespace

Result<std::filesystem::path> config_dir(const env::Env& env) {
  return base_dir(env, "XDG_CONFIG_HOME", ".config", "configuration").map([](auto base) { return base / kAppId; });
}

Result<std::filesystem::path> data_dir(const env::Env& env) {
  return base_dir(env, "XDG_DATA_HOME", ".local/share", "local data").map([](auto base) { return base / kAppId; });
}

Result<std::filesystem::path> log_dir(const env::Env& env) {
  return data_dir(env).map([](auto data) { return data / "logs"; });
}

std::optional<std::filesystem::path> resource_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace tolvenmarch::folders
