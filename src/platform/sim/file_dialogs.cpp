/*
 * Answers open and save dialogs from one shared queue, so a test must script its choices in the
 * order the dialogs appear, whichever kind they are.
 */
#include "platform/sim/file_dialogs.h"

namespace tolvenmarch::platform::sim {

void FileDialogs::choose_save_file(SaveDialog dialog, FileChoice done) {
  {
    std::lock_guard lock(mutex_);
    saves_.push_back(std::move(dialog));
  }
  // Runs before this method returns and with the lock released, so the callback may itself open
  // another dialog. The dialog is already recorded by then.
  done(next_choice());
}

void FileDialogs::choose_open_file(OpenDialog dialog, FileChoice done) {
  {
    std::lock_guard lock(mutex_);
    opens_.push_back(std::move(dialog));
  }
  done(next_choice());
}

void FileDialogs::script_choice(std::optional<std::filesystem::path> choice) {
  std::lock_guard lock(mutex_);
  choices_.push_back(std::move(choice));
}

std::vector<SaveDialog> FileDialogs::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

std::vector<OpenDialog> FileDialogs::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

std::optional<std::filesystem::path> FileDialogs::next_choice() {
  std::lock_guard lock(mutex_);
  if (choices_.empty()) return std::nullopt;
  auto choice = std::move(choices_.front());
  choices_.pop_front();
  return choice;
}

}  // namespace tolvenmarch::platform::sim
