// The tray's menu as the program keeps it: one tree of items, changed in place. Once the icon exists
// every change is handed to it whole; a change the icon refuses is not kept, so the tree always
// matches what the desktop shows. Any thread: one lock guards the tree and the hand-over.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.h"
#include "util/result.h"

namespace tolvenmarch::tray {

using platform::MenuItem;
using platform::MenuItemKind;

class TrayMenu {
 public:
  explicit TrayMenu(std::vector<MenuItem> entries) : entries_(std::move(entries)) {}

  // Creates the icon with the menu as it stands (`create` gets the entries) and, once it exists,
  // hands every later change to it. Nothing changes in between.
  Result<void> attach(std::shared_ptr<platform::Tray> icon,
                      const std::function<Result<void>(std::vector<MenuItem>)>& create);

  std::vector<MenuItem> entries() const;
  // The ids of the top-level entries in order (separators as empty ids).
  std::vector<std::string> entry_ids() const;

  // Top-level entries.
  Result<void> insert(std::size_t position, MenuItem item);
  Result<void> remove(std::string_view id);
  // Any item of the tree.
  Result<void> set_text(std::string_view id, std::string text);
  Result<void> set_checked(std::string_view id, bool checked);
  Result<void> set_children(std::string_view submenu_id, std::vector<MenuItem> children);

 private:
  Result<void> change(const std::function<Result<void>(std::vector<MenuItem>&)>& edit);

  mutable std::mutex mutex_;
  std::vector<MenuItem> entries_;
  std::shared_ptr<platform::Tray> icon_;
};

}  // namespace tolvenmarch::tray
