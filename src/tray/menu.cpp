/*
 * Keeps the menu tree and passes changes to the icon as copy, edit, show, commit. The public
 * editors supply only the edit step; change() runs it on a copy under the lock and replaces the
 * tree once both the edit and the icon have agreed. Before attach there is no icon, so edits alter
 * the tree alone.
 */
#include "tray/menu.h"

#include <algorithm>

#include <fmt/format.h>

namespace tolvenmarch::tray {
namespace {

// Searches depth first and returns the first match. Separators are skipped because they carry
// empty ids. The pointer aims into the vector and is good only until that vector changes.
MenuItem* find_in(std::vector<MenuItem>& items, std::string_view id) {
  for (auto& item : items) {
    if (item.kind != MenuItemKind::separator && item.id == id) return &item;
    if (MenuItem* inner = find_in(item.children, id)) return inner;
  }
  return nullptr;
}

Result<MenuItem*> item_of(std::vector<MenuItem>& items, std::string_view id) {
  if (MenuItem* item = find_in(items, id)) return item;
  return fail(fmt::format("the menu has no item {}", id));
}

}  // namespace

Result<void> TrayMenu::attach(std::shared_ptr<platform::Tray> icon,
                              const std::function<Result<void>(std::vector<MenuItem>)>& create) {
  std::lock_guard lock(mutex_);
  // The lock is held while `create` runs, so `create` must not call back into this menu: the mutex
  // is not recursive. On failure icon_ stays unset.
  if (auto created = create(entries_); !created) return created;
  icon_ = std::move(icon);
  return {};
}

std::vector<MenuItem> TrayMenu::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> TrayMenu::entry_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  // Separators keep their place in the list, so an index found here is also a valid position for
  // insert().
  for (const auto& entry : entries_) ids.push_back(entry.kind == MenuItemKind::separator ? std::string() : entry.id);
  return ids;
}

// An error from `edit` or from the icon leaves entries_ untouched, since only the copy was
// changed. `edit` runs under the lock and must not call this object's methods.
Result<void> TrayMenu::change(const std::function<Result<void>(std::vector<MenuItem>&)>& edit) {
  std::lock_guard lock(mutex_);
  std::vector<MenuItem> changed = entries_;
  if (auto edited = edit(changed); !edited) return edited;
  // The icon only stores the menu and tells the desktop; it never blocks.
  if (icon_)
    if (auto shown = icon_->set_menu(changed); !shown) return shown;
  entries_ = std::move(changed);
  return {};
}

Result<void> TrayMenu::insert(std::size_t position, MenuItem item) {
  return change([&](std::vector<MenuItem>& entries) -> Result<void> {
    // A position equal to the size is allowed and appends.
    if (position > entries.size()) return fail(fmt::format("position {} is past the menu's end", position));
    // Looks through submenus too, because the setters find items by id at any depth and would stop
    // at the first of two equal ones.
    if (find_in(entries, item.id)) return fail(fmt::format("the menu has an item {} already", item.id));
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(position), item);
    return {};
  });
}

Result<void> TrayMenu::remove(std::string_view id) {
  return change([&](std::vector<MenuItem>& entries) -> Result<void> {
    // Looks at the top level only: the id of an item inside a submenu fails as not found.
    auto found = std::find_if(entries.begin(), entries.end(), [&](const MenuItem& e) {
      return e.kind != MenuItemKind::separator && e.id == id;
    });
    if (found == entries.end()) return fail(fmt::format("the menu has no item {}", id));
    entries.erase(found);
    return {};
  });
}

Result<void> TrayMenu::set_text(std::string_view id, std::string text) {
  return change([&](std::vector<MenuItem>& entries) -> Result<void> {
    auto item = item_of(entries, id);
    if (!item) return tl::unexpected(item.error());
    (*item)->text = text;
    return {};
  });
}

Result<void> TrayMenu::set_checked(std::string_view id, bool checked) {
  return change([&](std::vector<MenuItem>& entries) -> Result<void> {
    auto item = item_of(entries, id);
    if (!item) return tl::unexpected(item.error());
    (*item)->checked = checked;
    return {};
  });
}

Result<void> TrayMenu::set_children(std::string_view submenu_id, std::vector<MenuItem> children) {
  return change([&](std::vector<MenuItem>& entries) -> Result<void> {
    auto item = item_of(entries, submenu_id);
    if (!item) return tl::unexpected(item.error());
    // Only a submenu may get children; its previous ones are replaced as a whole.
    if ((*item)->kind != MenuItemKind::submenu) return fail(fmt::format("{} is not a submenu", submenu_id));
    (*item)->children = children;
    return {};
  });
}

}  // namespace tolvenmarch::tray
