// The X11 clipboard (the CLIPBOARD selection) through GTK's clipboard on the shell's event loop.
//
// A save asks the owner for its targets and fetches every one of them, keeping each answer's type
// and unit size with its bytes; the restore takes the clipboard back and serves those answers as
// they came. Targets that are requests rather than data (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS,
// DELETE, INSERT_*) and answers that are server-side handles (PIXMAP, BITMAP, DRAWABLE, WINDOW,
// COLORMAP) are not saved. An owner that does not answer TARGETS within kTargetsAnswerLimit counts
// as a clipboard held open ("could not open the clipboard").
//
// The sequence number counts the clipboard's owner changes as the X server reports them. A hidden
// text carries `x-kde-passwordManagerHint` = "secret", which clipboard managers and histories honour.
// Text is read as UTF8_STRING, else as STRING (Latin-1); bytes that are not UTF-8 become U+FFFD.
// What this program leaves on the clipboard (a restore, a plain text, never a hidden one) is marked
// storable, so that the hand-over at the program's end (hand_to_manager) gives it to the clipboard
// manager.
#pragma once

#include <chrono>
#include <memory>

#include "platform/clipboard.h"
#include "platform/linux/gtk_thread.h"

namespace tolvenmarch::platform::linux {

inline constexpr std::chrono::milliseconds kTargetsAnswerLimit{1000};
// One target's data, and the text, may take longer (a large image from a slow application).
inline constexpr std::chrono::milliseconds kDataAnswerLimit{2000};
// A whole save: the targets not fetched by then are left out of it, and named in the log.
inline constexpr std::chrono::milliseconds kSaveLimit{3000};
// Taking the clipboard over is a job on the loop; this long at most.
inline constexpr std::chrono::milliseconds kOwnLimit{1000};
// How long a takeover waits at most for the owner change it causes to be counted.
inline constexpr std::chrono::milliseconds kOwnChangeLimit{500};
// The hand-over to the clipboard manager at the end: GTK waits 10 s at most for the manager's answer.
inline constexpr std::chrono::milliseconds kHandOverLimit{11000};
inline constexpr std::string_view kPasswordHintTarget = "x-kde-passwordManagerHint";

class Clipboard final : public platform::Clipboard {
 public:
  // Made in the desktop attach step, once the GTK loop exists; any thread.
  static Result<std::shared_ptr<Clipboard>> create(GtkThread gtk);
  ~Clipboard() override;

  std::uint64_t sequence_number() override;
  Result<SavedClipboard> save() override;
  Result<void> restore(SavedClipboard saved) override;
  Result<void> write_text(std::string_view text, bool hidden) override;
  Result<std::optional<std::string>> read_text() override;
  Result<std::optional<std::string>> read_primary_text() override;
  // The reader's application is known by its X resource-id base: the high bits of every window id
  // its connection made, the hidden clipboard windows of GTK, Qt or Chromium included.
  void count_reads_by(WindowId reader) override;
  // True once the reader's application has fetched a text target of the last text written.
  bool wait_until_read(std::chrono::milliseconds limit) override;
  // False once GTK let the last text's offer go: another owner took the clipboard, or a restore.
  bool holds_last_write() override;
  // The CLIPBOARD_MANAGER hand-over (SAVE_TARGETS) of what is marked storable.
  bool hand_to_manager() override;

  struct State;

 private:
  Clipboard(GtkThread gtk, std::shared_ptr<State> state);

  GtkThread gtk_;
  std::shared_ptr<State> state_;
};

}  // namespace tolvenmarch::platform::linux
