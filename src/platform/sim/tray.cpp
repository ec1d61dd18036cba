/*
 * Keeps the icon's state under one mutex and plays the user's side by looking items up in the
 * latest menu. Creation must succeed before the menu or tooltip can change, and a scripted error
 * comes before either check. Handlers are copied under the lock and called after it is released,
 * so they may call back into the tray.
 */
#include "platform/sim/tray.h"

namespace tolvenmarch::platform::sim {
namespace {

// Searches depth first, so of two items with the same id the earlier in menu order wins. The
// result points into `items`, so callers hold the lock while they use it.
const MenuItem* find_in(const std::vector<MenuItem>& items, const std::string& id) {
  for (const auto& item : items) {
    // Separators are skipped so that an empty id does not match one.
    if (item.kind != MenuItemKind::separator && item.id == id) return &item;
    if (const MenuItem* inner = find_in(item.children, id)) return inner;
  }
  return nullptr;
}

}  // namespace

Result<void> Tray::create(TrayIconOptions options, MenuHandler on_menu, IconHandler on_icon) {
  std::lock_guard lock(mutex_);
  if (error_) return fail(*error_);
  if (created_) return fail("the tray icon exists already");
  created_ = true;
  // Copied before the move below empties `options`. Later changes go to these copies, while
  // options_ stays as created.
  menu_ = options.menu;
  tooltip_ = options.tooltip;
  options_ = std::move(options);
  on_menu_ = std::move(on_menu);
  on_icon_ = std::move(on_icon);
  return {};
}

Result<void> Tray::set_menu(std::vector<MenuItem> menu) {
  std::lock_guard lock(mutex_);
  if (error_) return fail(*error_);
  if (!created_) return fail("the tray icon does not exist");
  menu_ = std::move(menu);
  return {};
}

Result<void> Tray::set_tooltip(std::string tooltip) {
  std::lock_guard lock(mutex_);
  if (error_) return fail(*error_);
  if (!created_) return fail("the tray icon does not exist");
  tooltip_ = std::move(tooltip);
  return {};
}

void Tray::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

bool Tray::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

TrayIconOptions Tray::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

std::vector<MenuItem> Tray::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

std::string Tray::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}

std::optional<MenuItem> Tray::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const MenuItem* item = find_in(menu_, id);
  if (!item) return std::nullopt;
  // Copied while locked, since a later set_menu would leave the pointer dangling.
  return *item;
}

std::vector<std::string> Tray::top_level() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& item : menu_) ids.push_back(item.kind == MenuItemKind::separator ? "-" : item.id);
  return ids;
}

bool Tray::click(const std::string& id) {
  MenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    const MenuItem* item = find_in(menu_, id);
    // A submenu's own entry is not clickable, though the items inside it are. Without a menu
    // handler the click also reports false.
    if (!item || !item->enabled || item->kind == MenuItemKind::submenu || !on_menu_) return false;
    handler = on_menu_;
  }
  handler(id);
  return true;
}

void Tray::icon_event(const TrayIconEvent& event) {
  IconHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Only the release of a click counts: right button up adds one, left button up adds one if
    // menu_on_left_click is set, and a press or double click adds none. The icon handler gets the
    // event in each case.
    bool opens_menu = event.kind == TrayIconEvent::Kind::click && event.button_up &&
                      (event.button == MouseButton::right || (event.button == MouseButton::left && options_.menu_on_left_click));
    if (opens_menu) ++menus_opened_;
    handler = on_icon_;
  }
  if (handler) handler(event);
}

int Tray::menus_opened() const {
  std::lock_guard lock(mutex_);
  return menus_opened_;
}

}  // namespace tolvenmarch::platform::sim
