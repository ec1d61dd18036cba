// Handing things to other programs: opening an address or a file with the desktop's default
// handler, asking whether a URL scheme (msteams:, slack:) has a handler, finding the default
// browser, and starting a program directly (argument list, never a shell) without waiting for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tolvenmarch::platform {

class Opener {
 public:
  virtual ~Opener() = default;

  // The error is the system's short reason; callers put it into their own localised text.
  virtual Result<void> open(std::string_view target) = 0;
  virtual bool has_url_handler(std::string_view scheme) = 0;
  // The program that opens https addresses by default.
  virtual std::optional<std::filesystem::path> default_browser() = 0;
  // Starts the program with the arguments and lets it run on its own.
  virtual Result<void> launch(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
  // Starts the program in a new terminal window with the given title.
  virtual Result<void> start_in_terminal(std::string_view title, const std::filesystem::path& program) = 0;
};

}  // namespace tolvenmarch::platform
