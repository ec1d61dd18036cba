// The notification-area icon: one icon with a tooltip and a menu. The program keeps the menu as a
// tree of items and hands the whole tree over after every change; the desktop shows it and reports
// clicks on items (by id) and on the icon.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/hooks.h"  // MouseButton
#include "util/result.h"

namespace tolvenmarch::platform {

enum class MenuItemKind { item, check, submenu, separator };

struct MenuItem {
  std::string id;  // empty for separators
  MenuItemKind kind = MenuItemKind::item;
  // A tab separates the label from a shortcut text, which the desktop shows as the accelerator.
  std::string text;
  bool enabled = true;
  bool checked = false;             // check items
  std::vector<MenuItem> children;   // submenus
  bool operator==(const MenuItem&) const = default;
};

// What happened on the icon: a click (reported when the button went up, or down), a double click.
struct TrayIconEvent {
  enum class Kind { click, double_click } kind = Kind::click;
  MouseButton button = MouseButton::left;
  bool button_up = true;
  bool operator==(const TrayIconEvent&) const = default;
};

struct TrayIconOptions {
  std::string id;       // the icon's own name, e.g. "main"
  std::string title;    // the product name
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  bool default_window_icon = true;  // show the application's default window icon when it has one
};

using MenuHandler = std::function<void(const std::string& item_id)>;
using IconHandler = std::function<void(const TrayIconEvent&)>;

class Tray {
 public:
  virtual ~Tray() = default;
  // Loop thread. Puts the icon in the notification area; the handlers run on the loop thread. A
  // desktop without a notification area is no error: the icon waits for one. Once only.
  virtual Result<void> create(TrayIconOptions options, MenuHandler on_menu, IconHandler on_icon) = 0;
  // Any thread; never blocks. The menu as it stands now; fails before create.
  virtual Result<void> set_menu(std::vector<MenuItem> menu) = 0;
  virtual Result<void> set_tooltip(std::string tooltip) = 0;
};

}  // namespace tolvenmarch::platform
