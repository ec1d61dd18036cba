// What the two command-line AI back ends (Claude Code and Codex) share: the check a model name
// passes before it becomes an argument, the collector of a child's standard error, and two small
// text and time helpers. Finding their programs is util/tool_path's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"
#include "util/process.h"

namespace tolvenmarch::provider::cli_tools {

// Whether `text` holds any of `needles`.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles);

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
