/*
 * Plays the desktop from one list of windows kept front first, so list order alone decides which
 * window has the focus. Opening or raising a window moves it to index 0, and select-all, copy and
 * paste then act on whatever stands there. Public methods take the one mutex and answer with
 * copies, so callers keep no reference into the list.
 */
#include "platform/sim/desktop.h"

#include <algorithm>

#include "platform/window_title.h"
#include "util/unicode.h"

namespace tolvenmarch::platform::sim {

namespace {

// The window with the id in a list of windows (const or not), or the list's end.
template <typename Windows>
auto find_window(Windows& windows, WindowId id) {
  return std::find_if(windows.begin(), windows.end(), [id](const Window& w) { return w.id == id; });
}

}  // namespace

// The caller must already hold the mutex. The pointer leads into the window list, so it is good
// only until the lock is released or the list changes.
const Window* Desktop::find_locked(WindowId id) const {
  auto found = find_window(windows_, id);
  return found == windows_.end() ? nullptr : &*found;
}

WindowId Desktop::foreground_window() {
  std::lock_guard lock(mutex_);
  return windows_.empty() ? kNoWindow : windows_.front().id;
}

std::string Desktop::window_title(WindowId window) {
  std::lock_guard lock(mutex_);
  auto* found = find_locked(window);
  return found ? found->title : std::string();
}

std::optional<std::uint32_t> Desktop::window_pid(WindowId window) {
  std::lock_guard lock(mutex_);
  auto* found = find_locked(window);
  if (!found) return std::nullopt;
  return found->pid;
}

std::optional<std::filesystem::path> Desktop::process_image_path(WindowId window) {
  std::lock_guard lock(mutex_);
  auto* found = find_locked(window);
  // None has two causes here: the id is unknown, or the window's process cannot be inspected.
  return found ? found->exe : std::nullopt;
}

std::vector<std::string> Desktop::window_class_names(WindowId window) {
  std::lock_guard lock(mutex_);
  auto* found = find_locked(window);
  return found ? found->class_names : std::vector<std::string>();
}

std::optional<std::string> Desktop::program_description(WindowId window) {
  std::lock_guard lock(mutex_);
  auto* found = find_locked(window);
  return found ? found->description : std::nullopt;
}

std::vector<WindowId> Desktop::app_windows() {
  std::lock_guard lock(mutex_);
  std::vector<WindowId> ids;
  for (const auto& w : windows_) {
    if (w.visible && w.app_window && !w.title.empty()) ids.push_back(w.id);
  }
  return ids;
}

bool Desktop::bring_to_front(WindowId window) {
  std::lock_guard lock(mutex_);
  auto found = find_window(windows_, window);
  if (found == windows_.end() || refuse_front_) return false;
  // Moves the window to the front and keeps the others in their order: with A, B, C, raising C
  // gives C, A, B.
  std::rotate(windows_.begin(), found, found + 1);
  return true;
}

void Desktop::close_windows_titled(std::string_view title) {
  std::lock_guard lock(mutex_);
  // The window's title is cut before the comparison but the argument is not, so callers must pass
  // a title already cut to the same limit. Invisible windows stay open.
  std::erase_if(windows_,
                [title](const Window& w) { return w.visible && unicode::cut_utf16(w.title, kTitleUnits) == title; });
}

std::vector<Monitor> Desktop::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Point> Desktop::cursor_position() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

void Desktop::open(Window window) {
  std::lock_guard lock(mutex_);
  // Opening an id again replaces the old window, which keeps ids unique for the lookups.
  std::erase_if(windows_, [&](const Window& w) { return w.id == window.id; });
  windows_.insert(windows_.begin(), std::move(window));
}

void Desktop::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void Desktop::set_cursor(std::optional<Point> at) {
  std::lock_guard lock(mutex_);
  cursor_ = at;
}

void Desktop::refuse_front(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_front_ = refuse;
}

std::optional<Window> Desktop::window(WindowId id) const {
  std::lock_guard lock(mutex_);
  auto* found = find_locked(id);
  if (!found) return std::nullopt;
  return *found;
}

void Desktop::select_all_in_front() {
  std::lock_guard lock(mutex_);
  if (!windows_.empty()) windows_.front().selection = windows_.front().content;
}

std::optional<Copy> Desktop::copy_in_front() {
  std::lock_guard lock(mutex_);
  if (windows_.empty()) return std::nullopt;
  const Window& front = windows_.front();
  // The delays are only reported; waiting and writing to the clipboard are left to the caller.
  Copy copy{{}, front.copy_after_ms, front.copy_hold_ms};
  switch (front.copies) {
    case Copies::selection:
      // Answering none, not a copy with empty text, lets the caller tell that nothing was copied.
      if (front.selection.empty()) return std::nullopt;
      copy.items.push_back({format::kUnicodeText, unicode_text_bytes(front.selection)});
      break;
    case Copies::nothing:
      return std::nullopt;
    case Copies::image:
      copy.items.push_back({format::kDib, std::string(kSimImageBytes)});
      break;
    case Copies::white_space:
      copy.items.push_back({format::kUnicodeText, unicode_text_bytes(kSimWhiteSpace)});
      break;
  }
  return copy;
}

int Desktop::paste_delay_in_front() const {
  std::lock_guard lock(mutex_);
  return windows_.empty() ? 0 : windows_.front().paste_after_ms;
}

// The pasted text replaces the selection, as in any text box.
void Desktop::paste_in_front(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (windows_.empty()) return;
  Window& front = windows_.front();
  // Searching for an empty selection would match at 0 and put the text in front, so that case is
  // sent to the append branch. Otherwise the first match is replaced: content "one two" with "two"
  // selected and "three" pasted becomes "one three".
  auto at = front.selection.empty() ? std::string::npos : front.content.find(front.selection);
  if (at == std::string::npos) {
    front.content += text;
  } else {
    front.content.replace(at, front.selection.size(), text);
  }
  front.selection.clear();
}

}  // namespace tolvenmarch::platform::sim
