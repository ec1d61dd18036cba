// Logging: one logger per target (the module path, e.g. "tolvenmarch_lib::popup"), all sharing the
// sinks set up by init(): standard output and a rotating "Tolvenmarch.log" in the log folder
// (2 MiB a file, two files kept). Records below info are dropped. Before init() nothing is written,
// except to a Capture that a test has opened.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "util/result.h"

namespace tolvenmarch::log {

inline constexpr std::size_t kMaxFileBytes = 2'097'152;
inline constexpr std::size_t kFilesKept = 2;
inline constexpr std::string_view kFileName = "Tolvenmarch.log";

struct Options {
  bool to_stdout = true;
  std::size_t max_file_bytes = kMaxFileBytes;
};

// Sets up the outputs. The folder is created when missing. Calling it again replaces the outputs.
Result<void> init(const std::filesystem::path& log_folder, Options options = {});

// The logger of a target; created on first use. Thread-safe.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// The record layout used by every output but the capture: time, level, target, message.
inline constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%e%z %l %n: %v";

// Collects records as "level target: message" lines (level as spdlog names it: "info", "warning",
// "error", "debug") while it lives. For tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view line) const;

  struct Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace tolvenmarch::log
