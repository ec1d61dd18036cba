// The file dialogs of the desktop through GtkFileChooserNative (the desktop portal's dialog where
// one runs, GTK's own otherwise), shown on the shell's GTK loop and modal for their owner window.
// The filter's extensions match in any letter case, as they do on Windows. A chosen item that is not
// a local file (a network location without a local path) answers as a cancel.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/file_dialogs.h"
#include "platform/linux/gtk_thread.h"

struct _GtkWindow;

namespace tolvenmarch::platform::linux {

// GTK thread: the GTK window of the program's window with this label, or null when there is none.
using OwnerWindow = std::function<_GtkWindow*(const std::string& label)>;

// "*.[dD][bB]" for "db": a file-name pattern that matches the extension in any letter case.
std::string any_case_pattern(const std::string& extension);

class FileDialogs final : public platform::FileDialogs {
 public:
  // Made in the desktop attach step, once the GTK loop exists.
  FileDialogs(GtkThread gtk, OwnerWindow owner) : gtk_(std::move(gtk)), owner_(std::move(owner)) {}

  void choose_save_file(SaveDialog dialog, FileChoice done) override;
  void choose_open_file(OpenDialog dialog, FileChoice done) override;

 private:
  GtkThread gtk_;
  OwnerWindow owner_;
};

}  // namespace tolvenmarch::platform::linux
