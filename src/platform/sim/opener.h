// Records what the program hands to other programs; URL handlers and the default browser are set
// by the test.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace tolvenmarch::platform::sim {

struct Launch {
  std::filesystem::path program;
  std::vector<std::string> args;
  bool operator==(const Launch&) const = default;
};

class Opener final : public platform::Opener {
 public:
  Result<void> open(std::string_view target) override;
  bool has_url_handler(std::string_view scheme) override;
  std::optional<std::filesystem::path> default_browser() override;
  Result<void> launch(const std::filesystem::path& program, const std::vector<std::string>& args) override;
  Result<void> start_in_terminal(std::string_view title, const std::filesystem::path& program) override;

  void add_url_handler(std::string scheme);
  void set_default_browser(std::optional<std::filesystem::path> browser);
  // Later opens (or launches) fail with the text.
  void fail_opens(std::optional<std::string> error);
  void fail_launches(std::optional<std::string> error);

  std::vector<std::string> opened() const;
  std::vector<Launch> launched() const;
  // Terminal starts as launches whose first argument is the title.
  std::vector<Launch> terminals() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> handlers_;
  std::optional<std::filesystem::path> browser_;
  std::optional<std::string> open_error_;
  std::optional<std::string> launch_error_;
  std::vector<std::string> opened_;
  std::vector<Launch> launched_;
  std::vector<Launch> terminals_;
};

}  // namespace tolvenmarch::platform::sim
