// What the usage numbers and problem reports say about this installation: the product name and the
// channel it gives, the system version text, the versions of the command-line AI tools, whether web
// traffic goes through a proxy, the install id, and the account header of the usage service.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/engine.h"
#include "platform/secrets.h"
#include "util/env.h"
#include "util/result.h"

namespace tolvenmarch::telemetry {

inline constexpr std::string_view kBuiltInName = "Tolvenmarch";

// Stores the product name once per process; later calls (and none) change nothing.
void set_app_name(std::optional<std::string> name);
// The stored product name, or the built-in one.
std::string app_name();
// "staging" when the product name ends with "Staging" (case-sensitive), else "stable".
std::string channel();
std::string channel_of(std::string_view product_name);

// The system version text the usage service gets: the kernel release's leading numbers joined by
// dots, at most four ("6.1.0-18-amd64" gives "6.1.0"); the empty text when it starts with no number.
std::string windows_version(std::string_view kernel_release);

// Whether web traffic goes through a proxy: a proxy variable that is set and not blank, else the
// desktop's proxy setting.
bool proxy_in_use(const env::Env& env, bool desktop_proxy);

// A new install id: a random version-4 UUID, 36 characters, lower case.
Result<std::string> new_install_id();

// "Authorization: Bearer {token}" when the cloud token `cloud-api-key` is stored; nothing else.
void auth_header(http::Request& request, platform::Secrets& secrets);

// The versions of the command-line AI tools by name ("claude", "codex"), behind a lock of its own
// that is never held together with the usage numbers' lock.
class ToolVersions {
 public:
  // With a version, stores it under the name; without, removes the name.
  void set(std::string_view tool, std::optional<std::string> version);
  std::optional<std::string> get(std::string_view tool) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> versions_;
};

}  // namespace tolvenmarch::telemetry
