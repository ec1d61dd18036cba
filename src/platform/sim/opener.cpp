/*
 * Records what the program asks to open or start, without starting anything, and answers from
 * values the test sets. Opens have their own scripted error; plain launches and terminal starts
 * share another. Each kind goes to its own list, so a test can tell them apart.
 */
#include "platform/sim/opener.h"

namespace tolvenmarch::platform::sim {

Result<void> Opener::open(std::string_view target) {
  std::lock_guard lock(mutex_);
  // Checked before recording, so the list holds only targets whose opening succeeded.
  if (open_error_) return fail(*open_error_);
  opened_.emplace_back(target);
  return {};
}

bool Opener::has_url_handler(std::string_view scheme) {
  std::lock_guard lock(mutex_);
  return handlers_.count(scheme) > 0;
}

std::optional<std::filesystem::path> Opener::default_browser() {
  std::lock_guard lock(mutex_);
  return browser_;
}

Result<void> Opener::launch(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  if (launch_error_) return fail(*launch_error_);
  launched_.push_back({program, args});
  return {};
}

Result<void> Opener::start_in_terminal(std::string_view title, const std::filesystem::path& program) {
  std::lock_guard lock(mutex_);
  if (launch_error_) return fail(*launch_error_);
  // A terminal start has no arguments of its own, so the title is stored as the sole entry in the
  // argument list.
  terminals_.push_back({program, {std::string(title)}});
  return {};
}

void Opener::add_url_handler(std::string scheme) {
  std::lock_guard lock(mutex_);
  handlers_.insert(std::move(scheme));
}

void Opener::set_default_browser(std::optional<std::filesystem::path> browser) {
  std::lock_guard lock(mutex_);
  browser_ = std::move(browser);
}

void Opener::fail_opens(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_error_ = std::move(error);
}

void Opener::fail_launches(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  // Stays in force for later launches until it is set to none.
  launch_error_ = std::move(error);
}

std::vector<std::string> Opener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<Launch> Opener::launched() const {
  std::lock_guard lock(mutex_);
  return launched_;
}

std::vector<Launch> Opener::terminals() const {
  std::lock_guard lock(mutex_);
  return terminals_;
}

}  // namespace tolvenmarch::platform::sim
