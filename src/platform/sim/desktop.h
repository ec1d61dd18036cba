// A scripted desktop: windows of other applications (front first), monitors with work areas and
// fractional scales, and the pointer. Each window can hold text that Ctrl+A selects, Ctrl+C copies
// and Ctrl+V pastes into (the sim platform wires these to the sim keyboard and clipboard).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/desktop.h"

namespace tolvenmarch::platform::sim {

// What a window does on Ctrl+C.
enum class Copies {
  selection,    // its selection as text (nothing when nothing is selected)
  nothing,      // the clipboard is left alone
  image,        // an image alone, no text
  white_space,  // a text of spaces and line breaks
};

// A copy that the window in front makes: the formats it puts on the clipboard, how long after the
// shortcut they land, and how long it keeps the clipboard held open while it writes them.
struct Copy {
  std::vector<ClipboardItem> items;
  int after_ms = 0;
  int hold_ms = 0;
};

inline constexpr std::string_view kSimImageBytes = "BM sim image";
inline constexpr std::string_view kSimWhiteSpace = " \r\n\t \xE3\x80\x80";  // U+3000 included

struct Window {
  WindowId id = kNoWindow;
  std::uint32_t pid = 0;
  std::string title;
  std::optional<std::filesystem::path> exe;  // none: a process that cannot be inspected
  std::vector<std::string> class_names;  // what the window says its program is (WM_CLASS)
  std::optional<std::string> description;
  bool visible = true;
  bool app_window = true;  // false: a tool window, an owned window, the desktop itself
  std::string content;     // the text of its focused control
  std::string selection;   // the selected part of it
  Copies copies = Copies::selection;
  int copy_after_ms = 0;   // the copy lands this long after Ctrl+C
  int copy_hold_ms = 0;    // and holds the clipboard open this long
  int paste_after_ms = 0;  // Ctrl+V reads the clipboard this long after the shortcut
};

class Desktop final : public platform::Desktop {
 public:
  WindowId foreground_window() override;
  std::string window_title(WindowId window) override;
  std::optional<std::uint32_t> window_pid(WindowId window) override;
  std::optional<std::filesystem::path> process_image_path(WindowId window) override;
  std::vector<std::string> window_class_names(WindowId window) override;
  std::optional<std::string> program_description(WindowId window) override;
  std::vector<WindowId> app_windows() override;
  bool bring_to_front(WindowId window) override;
  void close_windows_titled(std::string_view title) override;
  std::vector<Monitor> monitors() override;
  std::optional<Point> cursor_position() override;

  // Opens the window in front of all others and gives it the focus.
  void open(Window window);
  void set_monitors(std::vector<Monitor> monitors);
  void set_cursor(std::optional<Point> at);
  // Later bring_to_front calls are refused (the system's focus-stealing rule).
  void refuse_front(bool refuse);
  std::optional<Window> window(WindowId id) const;

  // What the window in front does with a shortcut. Copying answers its selection (none when empty).
  void select_all_in_front();
  std::optional<Copy> copy_in_front();
  // How long the window in front takes to read the clipboard on Ctrl+V.
  int paste_delay_in_front() const;
  void paste_in_front(std::string_view text);

 private:
  const Window* find_locked(WindowId id) const;

  mutable std::mutex mutex_;
  std::vector<Window> windows_;  // front first
  std::vector<Monitor> monitors_{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}};
  std::optional<Point> cursor_ = Point{960, 540};
  bool refuse_front_ = false;
};

}  // namespace tolvenmarch::platform::sim
