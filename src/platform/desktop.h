// Windows of other applications, the monitors and the pointer: which window is in front, its title
// and program, the ordinary top-level application windows, bringing a window to the front, closing
// windows by title. Every query answers "none" or an empty value for a window that has gone or a
// process that cannot be inspected; nothing here fails loudly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace tolvenmarch::platform {

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual WindowId foreground_window() = 0;
  // The window's title (empty when it has none or has gone).
  virtual std::string window_title(WindowId window) = 0;
  virtual std::optional<std::uint32_t> window_pid(WindowId window) = 0;
  // The full path of the window's program.
  virtual std::optional<std::filesystem::path> process_image_path(WindowId window) = 0;
  // The names the window gives its program (X11's WM_CLASS: instance and class), for when the
  // program itself cannot be read (no process id, a remote client); empty when it gives none.
  virtual std::vector<std::string> window_class_names(WindowId) { return {}; }
  // The program's own description (its version resource or desktop entry), when it has one.
  virtual std::optional<std::string> program_description(WindowId window) = 0;
  // Visible, titled, unowned application windows (no tool windows, no desktop), front first.
  virtual std::vector<WindowId> app_windows() = 0;
  // Asks the system to bring the window to the front; false when it refused.
  virtual bool bring_to_front(WindowId window) = 0;
  // Asks every visible top-level window whose title is exactly `title` to close.
  virtual void close_windows_titled(std::string_view title) = 0;

  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Point> cursor_position() = 0;
};

}  // namespace tolvenmarch::platform
