// Questions about the control that holds the user's selection in another application, answered by
// the accessibility layer. Failures are never reported: each question folds them into its neutral
// answer (no, unknown, none). The calls may be slow when the other application is busy; a caller
// that must not wait asks from a thread of its own.
#pragma once

#include <optional>
#include <string>

#include "platform/types.h"

namespace tolvenmarch::platform {

enum class Editable { no = 0, yes = 1, unknown = 2 };

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Whether the focused control takes typed text.
  virtual Editable focused_editable() = 0;
  // Whether text is selected in the control under the screen point.
  virtual bool text_selected_at(Point at) = 0;
  // The selected text of the control under the point, else of the focused control; none when empty.
  virtual std::optional<std::string> selected_text_at(Point at) = 0;
  // The selected text of the focused control (after a Ctrl+A); none when empty.
  virtual std::optional<std::string> focused_selected_text() = 0;
  // Where the focused control's selection lies, clipped to the control; with `element_only` the
  // control's own bounds instead of the selection's.
  virtual std::optional<Span> selection_span(bool element_only) = 0;
  // The selection's span when the focused control is editable and has a non-empty selection.
  virtual std::optional<Span> focused_selection_span() = 0;
};

}  // namespace tolvenmarch::platform
