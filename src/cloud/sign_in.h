// The cloud sign-in: `cloud_login` asks the service to start a sign-in, opens its page in a small
// browser window beside the main window, then asks once a second whether the user has finished;
// the token it hands over is stored as `cloud-api-key`. `cloud_login_cancel`, and every newer
// `cloud_login`, end a running sign-in as "cancelled" at its next cycle.
//
// The waiting runs on the clock's timers: between polls no thread is held, and each poll is one
// exchange on the HTTP engine. The sign-in's secret stays in memory and is never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/browser.h"
#include "cloud/cloud_request.h"
#include "platform/desktop.h"
#include "platform/opener.h"
#include "platform/system.h"
#include "util/result.h"

namespace tolvenmarch::shell {
class App;
}

namespace tolvenmarch::cloud {

inline constexpr std::chrono::seconds kPollWait{1};
inline constexpr std::chrono::seconds kSignInLimit{900};
inline constexpr int kSignInWidth = 440;
inline constexpr int kSignInHeight = 640;
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kExpired = "The sign-in expired";
inline constexpr std::string_view kTooLate = "The sign-in was not finished in 15 minutes";

// The sign-in in progress: a generation counter that every start and every cancel raises. Managed
// state.
class CloudLogin {
 public:
  // Raises the counter (ending the poll in flight); the new value.
  std::uint64_t begin();
  void cancel() { (void)begin(); }
  bool current(std::uint64_t generation) const;
  // The poll that the sign-in of `generation` has in flight; ended at once by the next begin or
  // cancel (at once too when that sign-in is no longer the current one).
  void track(std::uint64_t generation, http::RequestHandle poll);

 private:
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  http::RequestHandle poll_;
};

// The service's answer to a sign-in start.
struct Started {
  std::string url;
  std::string id;
  std::string secret;
};

// Reads the start answer strictly (three texts, each once); the error is the reader's.
Result<Started> read_started(std::string_view body);

// The sign-in window's title, which the service's page carries.
std::string_view sign_in_title(bool japanese);

// The first "/login?" replaced by "/auth/google?" when `via` is exactly "google".
std::string sign_in_address(std::string url, const std::optional<std::string>& via);

// Whether the service's address may be opened: https, or http to a loopback host (the fakes).
bool openable_address(std::string_view url);

// The main window as the placement sees it, in physical pixels.
struct MainFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double scale = 1;
  double monitor_left = 0;
  double monitor_width = 0;
};

// Right of the main window with an 8-pixel gap, else overlapping its right part (but not left of
// the monitor); 48 logical pixels below its top. In logical pixels.
browser::Place sign_in_place(const MainFrame& frame);

// What the sign-in reaches besides the cloud connection.
struct SignInParts {
  Connection cloud;
  std::shared_ptr<platform::Desktop> desktop;
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::System> system;
  env::Env env = env::process();  // where a browser is looked for
  // The local data folder (the older device-id file).
  std::function<Result<std::filesystem::path>()> data_dir;
};

// The main window's frame and its monitor, when they can be had.
std::optional<MainFrame> main_frame(shell::App& app, platform::Desktop& desktop);

// Opens the sign-in page as an application window beside the main window, else with the desktop's
// handler; the error is the open failure's text in the interface language.
Result<void> open_sign_in_page(shell::App& app, const SignInParts& parts, std::string_view url, bool japanese);

// Rebuilds the tray's AI menu and tells every page `ai:keys-changed`.
void notify_keys_changed(shell::App& app);

// The body of `cloud_login`: `done` is called once, with nothing on success or the error text.
void cloud_login(shell::App& app, std::shared_ptr<const SignInParts> parts, std::shared_ptr<CloudLogin> login,
                 std::optional<std::string> via, bool japanese, std::function<void(Result<void>)> done);

}  // namespace tolvenmarch::cloud
