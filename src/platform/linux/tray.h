// The tray icon as a StatusNotifierItem on the session bus, with its menu over com.canonical.dbusmenu.
// The item registers with the desktop's StatusNotifierWatcher whenever one is there (also one that
// starts later); a session without a bus or without a watcher is logged, not an error: the icon
// then waits. Activate (a left click) is reported as a left click, button up; the desktop shows the
// menu itself on a right click.
#pragma once

#include <memory>

#include "platform/linux/gtk_thread.h"
#include "platform/tray.h"

namespace tolvenmarch::platform::linux {

class Tray final : public platform::Tray {
 public:
  // Made in the desktop attach step. Fails only when the item's D-Bus interfaces cannot be set up.
  static Result<std::shared_ptr<Tray>> make(GtkThread gtk);
  ~Tray() override;

  Result<void> create(TrayIconOptions options, MenuHandler on_menu, IconHandler on_icon) override;
  Result<void> set_menu(std::vector<MenuItem> menu) override;
  Result<void> set_tooltip(std::string tooltip) override;

  struct Impl;

 private:
  explicit Tray(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace tolvenmarch::platform::linux
