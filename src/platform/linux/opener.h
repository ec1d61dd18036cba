// Handing addresses and files to the desktop through GIO, safe by construction: only https addresses
// and the fixed schemes this program builds itself (msteams:, slack:, ms-windows-store:) are opened,
// and files only inside the program's own folders; a target with control characters or a leading
// "-" is refused before anything runs. Programs are started by argument list (GIO's desktop-entry
// launch or a plain spawn), never through a shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace tolvenmarch::platform::linux {

inline constexpr const char* kTerminalProgram = "x-terminal-emulator";

class Opener final : public platform::Opener {
 public:
  // `own_folders`: the folders whose files may be opened (the program's settings and data).
  explicit Opener(std::vector<std::filesystem::path> own_folders);

  Result<void> open(std::string_view target) override;
  bool has_url_handler(std::string_view scheme) override;
  std::optional<std::filesystem::path> default_browser() override;
  Result<void> launch(const std::filesystem::path& program, const std::vector<std::string>& args) override;
  // Runs `x-terminal-emulator -T <title> -e <program>`; the program must be an absolute path to an
  // existing executable file.
  Result<void> start_in_terminal(std::string_view title, const std::filesystem::path& program) override;

 private:
  Result<std::string> file_uri(std::string_view target) const;

  std::vector<std::filesystem::path> own_folders_;
};

// Why the target may not be handed on, or nothing when it may be: control characters, a leading "-",
// invalid UTF-8, an empty target.
Result<void> check_target_text(std::string_view target);

}  // namespace tolvenmarch::platform::linux
