// A recording tray: keeps the icon's options, the latest menu and tooltip as the desktop would show
// them, and lets tests act as the user (click an item, click the icon). Can be made to fail.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace tolvenmarch::platform::sim {

class Tray final : public platform::Tray {
 public:
  Result<void> create(TrayIconOptions options, MenuHandler on_menu, IconHandler on_icon) override;
  Result<void> set_menu(std::vector<MenuItem> menu) override;
  Result<void> set_tooltip(std::string tooltip) override;

  // Makes every later call fail with the text (none: succeed again).
  void fail_with(std::optional<std::string> error);

  bool created() const;
  TrayIconOptions options() const;  // as created
  std::vector<MenuItem> menu() const;
  std::string tooltip() const;
  // The item with `id` anywhere in the menu.
  std::optional<MenuItem> find(const std::string& id) const;
  // The ids of the top-level entries, separators as "-".
  std::vector<std::string> top_level() const;

  // The user clicks the item: its handler runs on the calling thread. False (and nothing runs) when
  // the menu has no such enabled item, as a real menu offers nothing to click then.
  bool click(const std::string& id);
  // The user acts on the icon. A right click opens the menu, unless the icon opens it on a left
  // click; the opened menus are counted.
  void icon_event(const TrayIconEvent& event);
  int menus_opened() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  bool created_ = false;
  TrayIconOptions options_;
  std::vector<MenuItem> menu_;
  std::string tooltip_;
  MenuHandler on_menu_;
  IconHandler on_icon_;
  int menus_opened_ = 0;
};

}  // namespace tolvenmarch::platform::sim
