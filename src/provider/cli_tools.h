// What the two command-line AI back ends (Claude Code and Codex) share: finding a tool's program,
// the check a model name passes before it becomes an argument, and the collector of a child's
// standard error.
//
// Finding a tool: the absolute folders of PATH in order (relative entries are skipped, so the
// working folder never decides which program runs), then the user-local folders given by the
// caller (~/.local/bin, the program's own tools folder under the data folder). A candidate counts
// when it is a regular file, reached directly or through symbolic links.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/clock.h"
#include "util/env.h"
#include "util/process.h"

namespace tolvenmarch::provider::cli_tools {

// The first `name` in the absolute PATH folders, then in `fallback_folders`; none when absent.
std::optional<std::filesystem::path> find_tool(std::string_view name, const env::Env& env,
                                               const std::vector<std::filesystem::path>& fallback_folders);

// ~/.local/bin, when HOME is set.
std::optional<std::filesystem::path> user_bin_folder(const env::Env& env);
// The program's own tools folder: <data folder>/tools.
std::optional<std::filesystem::path> own_tools_folder(const env::Env& env);

// Whether `text` holds any of `needles`.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles);

// A member of a JSON object; null when the value is no object or has no such member.
const nlohmann::json& member(const nlohmann::json& object, const char* key);
// An integer of at least 0.
std::optional<std::uint64_t> non_negative(const nlohmann::json& value);
// Whole milliseconds from `from` to `to`.
std::uint64_t ms_between(clock::Instant from, clock::Instant to);

// A model name may become a command argument: not empty, no leading "-" (it would read as an
// option), no control characters.
bool valid_model_argument(std::string_view model);

// Standard error of a child, read in chunks while the child runs. Text stops growing once it holds
// `cap` bytes (the chunk that crosses the cap is kept whole). `ended` is set when the stream closes;
// `on_end` callbacks run then (at once when it has ended already).
class StderrText {
 public:
  explicit StderrText(std::size_t cap) : cap_(cap) {}
  std::string text() const;
  bool ended() const;
  void on_end(std::function<void()> callback);

  // Starts reading `pipe` on its executor until the end of the stream.
  static void collect(std::shared_ptr<StderrText> self, process::OutputPipe pipe);

 private:
  void append(const std::string& bytes);
  void end();

  std::size_t cap_;
  mutable std::mutex mutex_;
  std::string text_;
  bool ended_ = false;
  std::vector<std::function<void()>> waiters_;
};

}  // namespace tolvenmarch::provider::cli_tools
