// Scripted answers of the accessibility layer for the control in front. A test can also hold every
// question until it releases them, to play an application that does not answer.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/accessibility.h"

namespace tolvenmarch::platform::sim {

struct FocusedControl {
  Editable editable = Editable::unknown;
  std::string selection;            // empty: nothing selected
  std::optional<Span> span;         // where the selection lies
  std::optional<Span> element_span; // the control's own bounds
};

class Accessibility final : public platform::Accessibility {
 public:
  Editable focused_editable() override;
  bool text_selected_at(Point at) override;
  std::optional<std::string> selected_text_at(Point at) override;
  std::optional<std::string> focused_selected_text() override;
  std::optional<Span> selection_span(bool element_only) override;
  std::optional<Span> focused_selection_span() override;

  void set_focused(FocusedControl control);
  // While held, every question waits until release.
  void hold();
  void release();

 private:
  FocusedControl answer();

  std::mutex mutex_;
  std::condition_variable released_;
  FocusedControl focused_;
  bool held_ = false;
};

}  // namespace tolvenmarch::platform::sim
