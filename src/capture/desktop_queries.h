// Small desktop questions and actions that several features share: the window in front with its
// program and chat place, the programs that have ordinary application windows, a program's display
// name, the running program's own file name, and opening an address or a file. They keep no state,
// never log, and may be called from any thread; a fact that cannot be read is none or empty.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/context.h"
#include "platform/desktop.h"
#include "platform/opener.h"
#include "platform/system.h"
#include "platform/window_title.h"
#include "util/result.h"

namespace tolvenmarch::desktop {

// The window in front as the capture, the quick-action bar and the thread guess see it.
struct ForegroundApp {
  std::optional<std::string> exe;  // file name of the window's program; none when unreadable
  std::string name;                // the chat place, or the plain title when it is no chat place
  std::optional<std::string> workspace;
  std::optional<std::string> org;
  platform::WindowId window = platform::kNoWindow;
  context::ChatKind kind = context::ChatKind::other;
  bool operator==(const ForegroundApp&) const = default;
};

struct AppWindow {
  platform::WindowId window = platform::kNoWindow;
  std::string exe;
  bool operator==(const AppWindow&) const = default;
};

// Titles are read as a 512-unit UTF-16 buffer holds them: at most 511 units.
inline constexpr std::size_t kTitleUnits = platform::kTitleUnits;
std::string cut_title(std::string_view title);

// The last component of a path written with "\" or "/" separators (the whole text when it has none).
std::string file_name_of(std::string_view path);

ForegroundApp foreground_app(platform::Desktop& desktop);

std::optional<std::string> window_exe_name(platform::Desktop& desktop, platform::WindowId window);

// One window per program, in the order given: windows whose program cannot be read and UWP frame
// hosts are skipped; programs are told apart without regard to ASCII letter case.
std::vector<AppWindow> collect_window_exes(platform::Desktop& desktop, const std::vector<platform::WindowId>& windows);
std::vector<AppWindow> app_windows(platform::Desktop& desktop);

// The program's own description, trimmed; else the exe name without a final ".exe".
std::string exe_display_name(platform::Desktop& desktop, platform::WindowId window, std::string_view exe);

// The running program's file name; empty when its path cannot be had.
std::string own_exe_name(platform::System& system);

// Opens the address or file with the desktop's handler. The error is "Không mở được ({reason})"
// (Vietnamese interface) or "開けません ({reason})" (Japanese).
Result<void> open_path(platform::Opener& opener, std::string_view target, bool japanese);

// Starts the program in a new terminal window with the title; the error is the start failure's text.
Result<void> start_in_console(platform::Opener& opener, std::string_view title, const std::filesystem::path& program);

}  // namespace tolvenmarch::desktop
