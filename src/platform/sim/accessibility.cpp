/*
 * Each question takes a copy of the scripted control through answer, which blocks while held, and
 * is then worked out from that copy without the lock.
 */
#include "platform/sim/accessibility.h"

namespace tolvenmarch::platform::sim {

FocusedControl Accessibility::answer() {
  std::unique_lock lock(mutex_);
  // The wait gives the mutex up, so set_focused still works while held and the answer is the
  // control set last.
  released_.wait(lock, [this] { return !held_; });
  return focused_;
}

Editable Accessibility::focused_editable() { return answer().editable; }

bool Accessibility::text_selected_at(Point) { return !answer().selection.empty(); }

std::optional<std::string> Accessibility::selected_text_at(Point) {
  auto control = answer();
  if (control.selection.empty()) return std::nullopt;
  return control.selection;
}

// selected_text_at ignores its point, so an empty one will do.
std::optional<std::string> Accessibility::focused_selected_text() { return selected_text_at({}); }

std::optional<Span> Accessibility::selection_span(bool element_only) {
  auto control = answer();
  return element_only ? control.element_span : control.span;
}

std::optional<Span> Accessibility::focused_selection_span() {
  auto control = answer();
  // Editable::unknown is not enough here; selection_span, by contrast, looks at neither the
  // editable state nor the selected text.
  if (control.editable != Editable::yes || control.selection.empty()) return std::nullopt;
  return control.span;
}

void Accessibility::set_focused(FocusedControl control) {
  std::lock_guard lock(mutex_);
  focused_ = std::move(control);
}

void Accessibility::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void Accessibility::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

}  // namespace tolvenmarch::platform::sim
