// File dialogs that answer what the test scripted: each dialog takes the next scripted choice (a
// path, or none for a cancel), and with nothing scripted it is cancelled. Every dialog shown is
// recorded.
#pragma once

#include <deque>
#include <mutex>

#include "platform/file_dialogs.h"

namespace tolvenmarch::platform::sim {

class FileDialogs final : public platform::FileDialogs {
 public:
  void choose_save_file(SaveDialog dialog, FileChoice done) override;
  void choose_open_file(OpenDialog dialog, FileChoice done) override;

  // The answer of the next dialog; none cancels it.
  void script_choice(std::optional<std::filesystem::path> choice);

  std::vector<SaveDialog> saves() const;
  std::vector<OpenDialog> opens() const;

 private:
  std::optional<std::filesystem::path> next_choice();

  mutable std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> choices_;
  std::vector<SaveDialog> saves_;
  std::vector<OpenDialog> opens_;
};

}  // namespace tolvenmarch::platform::sim
