// The windows of an X11 session, read through its window manager's EWMH properties on a connection of
// our own (XCB: a window that vanishes mid-question is an error reply, never a process-wide handler):
//   window in front   _NET_ACTIVE_WINDOW
//   title             _NET_WM_NAME (UTF-8), else WM_NAME
//   program           _NET_WM_PID -> /proc/PID/exe (none for another user's process, or for a window
//                     whose WM_CLIENT_MACHINE names another machine)
//   description       the desktop entry that names the program or the window's class (GIO)
//   app windows       _NET_CLIENT_LIST_STACKING, top first, without transient, skip-taskbar, dock,
//                     desktop, toolbar, menu, utility and splash windows and untitled ones
//   monitors          RandR monitors, work area from _NET_WORKAREA, scale from Xft.dpi / 96
// Any thread may ask; the XCB connection is thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/desktop.h"

namespace tolvenmarch::platform::linux {

class Desktop final : public platform::Desktop {
 public:
  // The desktop of the display named by DISPLAY (or `display`); none when it cannot be reached.
  static std::shared_ptr<Desktop> connect(const std::string& display = {});
  ~Desktop() override;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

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

  struct Connection;

 private:
  explicit Desktop(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> x_;
};

// The display name of the desktop entry whose program is `exe_name` or whose StartupWMClass (or
// file name) is `window_class`; none when no entry matches.
std::optional<std::string> desktop_entry_name(const std::string& exe_name, const std::string& window_class);

}  // namespace tolvenmarch::platform::linux
