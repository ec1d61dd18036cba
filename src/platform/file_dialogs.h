// The desktop's file dialogs: a save dialog and an open dialog, each with a title and one file-type
// filter, owned by one of the program's windows (by its label) when that window exists. A dialog
// answers once, on any thread, with the chosen file's path, or none when the user cancelled or
// chose something that is not a file of this computer's file system.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvenmarch::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, such as "db"
  bool operator==(const FileFilter&) const = default;
};

struct SaveDialog {
  std::string title;
  FileFilter filter;
  std::string default_name;  // the file name proposed in the dialog
  std::string owner;         // the label of the window that owns the dialog
  bool operator==(const SaveDialog&) const = default;
};

struct OpenDialog {
  std::string title;
  FileFilter filter;
  std::string owner;
  bool operator==(const OpenDialog&) const = default;
};

using FileChoice = std::function<void(std::optional<std::filesystem::path>)>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // Any thread; returns at once and calls `done` once the user has answered.
  virtual void choose_save_file(SaveDialog dialog, FileChoice done) = 0;
  virtual void choose_open_file(OpenDialog dialog, FileChoice done) = 0;
};

}  // namespace tolvenmarch::platform
