// Signing in to Claude Code or Codex with the tool's own sign-in command, run hidden and watched:
// its output is read as it comes (the sign-in page address is kept, the page learns when the tool
// asks for a code and hears every later line), a code the user pasted goes to the tool's standard
// input, and every 1.5 s the sign-in is checked until it succeeded, failed, was cancelled or ran
// out of its 10 minutes (all timing on the injected clock).
//
// `LoginState` holds the one sign-in in progress. Each sign-in gets a run number; a new sign-in
// takes the slots over, and an older one that finds its process gone from the slot ends as
// cancelled without touching what the newer one put there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "accounts/accounts.h"
#include "util/clock.h"
#include "util/json_writer.h"
#include "util/process.h"
#include "util/result.h"

namespace tolvenmarch::accounts {

inline constexpr std::chrono::milliseconds kPollInterval{1500};
inline constexpr std::chrono::seconds kSignInLimit{600};
inline constexpr std::chrono::seconds kReaderWait{2};
inline constexpr std::size_t kReadSize = 4096;

enum class Tool { claude, codex };
std::string_view tool_name(Tool tool);          // "claude", "codex"
std::string_view tool_display_name(Tool tool);  // "Claude", "Codex"

// One message to the page while a sign-in runs: {"kind":"code"} or {"kind":"said","message":…}.
struct LoginEvent {
  std::optional<std::string> said;  // none: the tool asks for a code
};
void write_json(json::Writer& w, const LoginEvent& event);

// "exit code: 3", or for a code with the highest bit set "exit code: 0xc0000005".
std::string exit_code_text(std::uint32_t code);
// The exit code's text, or for a process a signal ended "signal: 9 (SIGKILL)".
std::string exit_status_text(const process::ExitStatus& status);

// The tool's standard input, shared by the code writes: one write at a time, in the order asked;
// the pipe closes once the slot has let go of it and no write is left.
class CodeInput;

class LoginState {
 public:
  LoginState();

  // A number for a new sign-in, which becomes the current one.
  std::uint64_t begin_run();

  // The sign-in process. Putting one releases (and so kills) a process left there.
  void put_child(std::uint64_t run, process::Child child);
  // Whether `run`'s process is still in the slot, and its exit status when it has ended.
  // None: the slot is empty or holds another sign-in's process (cancelled or taken over).
  std::optional<std::optional<process::ExitStatus>> check_child(std::uint64_t run);
  // Takes `run`'s process out (none when it is not there); `cancel` takes whatever is there.
  std::optional<process::Child> take_child(std::uint64_t run);
  std::optional<process::Child> cancel();
  // Whether a sign-in process is in the slot (a sign-in runs and has not begun to finish).
  bool running() const;

  void put_input(std::uint64_t run, process::InputPipe input);
  void drop_input(std::uint64_t run);
  // Writes `line` to the current sign-in's standard input; fails with "no sign-in is waiting for a
  // code" when there is none, or with the write's error text.
  void write_line(std::string line, std::function<void(Result<void>)> done);

  // Stores the address when `run` is the current sign-in and none is stored yet.
  void offer_url(std::uint64_t run, const std::string& url);
  void clear_url(std::uint64_t run);
  std::optional<std::string> url() const;

 private:
  std::atomic<std::uint64_t> runs_{0};

  mutable std::mutex input_mutex_;
  std::uint64_t input_run_ = 0;
  std::shared_ptr<CodeInput> input_;

  mutable std::mutex url_mutex_;
  std::uint64_t url_run_ = 0;
  std::optional<std::string> url_;

  mutable std::mutex child_mutex_;
  std::uint64_t child_run_ = 0;
  std::optional<process::Child> child_;
};

// What a sign-in reaches outside itself.
struct SignInHooks {
  std::function<void(const LoginEvent&)> send;                      // to the page's channel
  std::function<void(std::optional<std::string>)> claude_version;  // each check of Claude Code's version
  std::function<void()> signed_in;                                  // brings the main window forward
  std::function<void(const std::string&)> failed;                   // every failure but "cancelled"
};

struct SignInRequest {
  Tool tool = Tool::claude;
  std::optional<std::filesystem::path> program;  // none: the tool is not installed
  std::shared_ptr<LoginState> login;
  ToolRunner runner;  // starts the sign-in process and the status checks
  std::shared_ptr<clock::Clock> clock;
  SignInHooks hooks;
};

// Runs one sign-in to its end; `done` gets nothing on success or the failure text. Starting the
// process is a short blocking call: call this off the event loop.
void sign_in(SignInRequest request, std::function<void(Result<void>)> done);

}  // namespace tolvenmarch::accounts
