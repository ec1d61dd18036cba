/*
 * Runs a tool's sign-in command as a child process and reports how it ends. sign_in starts the
 * process, hands its input and the process itself to LoginState under a new run number, and leaves
 * a SignIn object to read both output streams and poll. Chunks feed the address, the page events
 * and the transcript; a poll ends in another poll or in finish, which empties the slots, waits
 * briefly for the readers and passes to conclude. The pending callbacks own the SignIn object, so
 * it lives as long as a read, timer or check is outstanding.
 */
#include "accounts/sign_in.h"

#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "accounts/login.h"
#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::accounts {

namespace asio = boost::asio;

std::string_view tool_name(Tool tool) { return tool == Tool::claude ? "claude" : "codex"; }
std::string_view tool_display_name(Tool tool) { return tool == Tool::claude ? "Claude" : "Codex"; }

void write_json(json::Writer& w, const LoginEvent& event) {
  w.begin_object();
  w.field("kind", std::string_view(event.said ? "said" : "code"));
  if (event.said) w.field("message", *event.said);
  w.end_object();
}

std::string exit_code_text(std::uint32_t code) {
  if (code & 0x8000'0000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

std::string exit_status_text(const process::ExitStatus& status) {
  // The cast lets a negative code show its highest bit: -1073741819 becomes 0xc0000005 and is
  // printed in hexadecimal.
  if (status.code) return exit_code_text(static_cast<std::uint32_t>(*status.code));
  return process::describe(status);
}

// ---- the standard input of the sign-in process ----

class CodeInput : public std::enable_shared_from_this<CodeInput> {
 public:
  explicit CodeInput(process::InputPipe pipe) : pipe_(std::move(pipe)) {}

  void write(std::string bytes, std::function<void(Result<void>)> done) {
    {
      std::lock_guard lock(mutex_);
      waiting_.emplace_back(std::move(bytes), std::move(done));
      if (busy_) return;
      busy_ = true;
    }
    next();
  }

 private:
  void next() {
    std::pair<std::string, std::function<void(Result<void>)>> item;
    {
      std::lock_guard lock(mutex_);
      // busy_ is cleared under the same lock that found the queue empty, so an item added at that
      // moment is either seen here or starts a new chain of writes.
      if (waiting_.empty()) {
        busy_ = false;
        return;
      }
      item = std::move(waiting_.front());
      waiting_.pop_front();
    }
    pipe_.async_write(std::move(item.first), [self = shared_from_this(), done = std::move(item.second)](Result<void> written) {
      done(std::move(written));
      self->next();
    });
  }

  process::InputPipe pipe_;
  std::mutex mutex_;
  bool busy_ = false;
  std::deque<std::pair<std::string, std::function<void(Result<void>)>>> waiting_;
};

// ---- LoginState ----

LoginState::LoginState() = default;

std::uint64_t LoginState::begin_run() { return ++runs_; }

void LoginState::put_child(std::uint64_t run, process::Child child) {
  std::optional<process::Child> earlier;
  {
    std::lock_guard lock(child_mutex_);
    earlier = std::exchange(child_, std::move(child));
    child_run_ = run;
  }
  // `earlier` is released here, outside the lock: its process group is killed and reaped.
}

std::optional<std::optional<process::ExitStatus>> LoginState::check_child(std::uint64_t run) {
  std::lock_guard lock(child_mutex_);
  if (!child_ || child_run_ != run) return std::nullopt;
  return child_->try_wait();
}

std::optional<process::Child> LoginState::take_child(std::uint64_t run) {
  std::lock_guard lock(child_mutex_);
  if (child_run_ != run) return std::nullopt;
  return std::exchange(child_, std::nullopt);
}

// Does not tell the sign-in itself: its next check_child finds the slot empty, and that ends it as
// "cancelled".
std::optional<process::Child> LoginState::cancel() {
  std::lock_guard lock(child_mutex_);
  return std::exchange(child_, std::nullopt);
}

bool LoginState::running() const {
  std::lock_guard lock(child_mutex_);
  return child_.has_value();
}

void LoginState::put_input(std::uint64_t run, process::InputPipe input) {
  auto fresh = std::make_shared<CodeInput>(std::move(input));
  // Declared before the lock and so destroyed after it: letting go of an old pipe happens with the
  // mutex free.
  std::shared_ptr<CodeInput> earlier;
  std::lock_guard lock(input_mutex_);
  earlier = std::exchange(input_, std::move(fresh));
  input_run_ = run;
}

void LoginState::drop_input(std::uint64_t run) {
  std::shared_ptr<CodeInput> dropped;
  std::lock_guard lock(input_mutex_);
  if (input_run_ == run) dropped = std::exchange(input_, nullptr);
}

// The pointer is copied under the lock and used outside it, so done may call back into LoginState.
// The line goes out as given, with no line break added.
void LoginState::write_line(std::string line, std::function<void(Result<void>)> done) {
  std::shared_ptr<CodeInput> input;
  {
    std::lock_guard lock(input_mutex_);
    input = input_;
  }
  if (!input) {
    done(fail("no sign-in is waiting for a code"));
    return;
  }
  // The write keeps the pipe open until it has finished, even when the sign-in ends meanwhile.
  input->write(std::move(line), std::move(done));
}

void LoginState::offer_url(std::uint64_t run, const std::string& url) {
  if (run != runs_.load()) return;
  std::lock_guard lock(url_mutex_);
  if (url_run_ == run && url_) return;
  url_run_ = run;
  url_ = url;
}

void LoginState::clear_url(std::uint64_t run) {
  std::lock_guard lock(url_mutex_);
  // The second test lets a new sign-in clear what an older one left: when run 3 starts and
  // url_run_ is still 2, the address goes. Once run 3 has stored its own, run 2 matches neither
  // test and cannot remove it.
  if (url_run_ == run || run == runs_.load()) url_.reset();
}

std::optional<std::string> LoginState::url() const {
  std::lock_guard lock(url_mutex_);
  return url_;
}

// ---- one sign-in ----

namespace {

std::shared_ptr<spdlog::logger> accounts_log() { return log::get("tolvenmarch_lib::accounts"); }

class SignIn : public std::enable_shared_from_this<SignIn> {
 public:
  SignIn(SignInRequest request, std::uint64_t run, std::function<void(Result<void>)> done)
      : request_(std::move(request)), run_(run), done_(std::move(done)) {}

  void start_reading(std::optional<process::OutputPipe> out, std::optional<process::OutputPipe> err) {
    for (auto* pipe : {&out, &err}) {
      // A stream that was not given counts as ended, or readers_left_ would not reach 0.
      if (!*pipe) {
        reader_ended();
        continue;
      }
      read(std::make_shared<process::OutputPipe>(std::move(**pipe)));
    }
  }

  void watch() {
    started_ = request_.clock->monotonic();
    schedule_poll();
  }

 private:
  const SignInHooks& hooks() const { return request_.hooks; }

  void read(std::shared_ptr<process::OutputPipe> pipe) {
    // The next read is asked for only after the chunk is handled, so the chunks of one stream stay
    // in order. End of stream and a read error both end the reader.
    pipe->async_read_some(kReadSize, [self = shared_from_this(), pipe](process::ReadResult chunk) {
      if (!chunk || !*chunk) {
        self->reader_ended();
        return;
      }
      self->take_chunk(**chunk);
      self->read(pipe);
    });
  }

  void take_chunk(const std::string& bytes) {
    std::string text = unicode::from_lossy(bytes);
    std::string whole;
    {
      std::lock_guard lock(transcript_mutex_);
      transcript_ += text;
      whole = transcript_;
    }
    // The whole transcript is searched, because an address or the prompt may be split between
    // chunks, as in "Paste co" and "de here".
    if (auto url = find_sign_in_url(whole)) request_.login->offer_url(run_, *url);
    // The prompt stays in the transcript, so this flag is what keeps it from being announced again
    // with later chunks; from then on a chunk yields a "said" event from its own text.
    if (code_asked_.load()) {
      if (auto line = last_output_line(text)) hooks().send(LoginEvent{std::move(*line)});
    } else if (whole.find(kCodePrompt) != std::string::npos) {
      code_asked_.store(true);
      hooks().send(LoginEvent{});
    }
  }

  std::string transcript() {
    std::lock_guard lock(transcript_mutex_);
    return transcript_;
  }

  void reader_ended() {
    std::function<void()> then;
    {
      std::lock_guard lock(readers_mutex_);
      if (--readers_left_ > 0) return;
      then = std::move(after_readers_);
    }
    if (then) then();
  }

  void schedule_poll() {
    auto executor = request_.runner.executor;
    // The timer only posts, so poll runs on the runner's executor. The next poll is scheduled once
    // the current one is decided, so checks do not overlap.
    request_.clock->after(kPollInterval, [self = shared_from_this(), executor] {
      asio::post(executor, [self] { self->poll(); });
    });
  }

  void poll() {
    auto state = request_.login->check_child(run_);
    if (!state) {
      finish(fail("cancelled"));
      return;
    }
    std::optional<process::ExitStatus> exited = *state;
    if (request_.tool == Tool::codex) {
      decide(exited, exited && exited->success());
      return;
    }
    const auto& program = *request_.program;
    // Claude Code itself is asked on each poll, even while its process runs, so a sign-in can
    // succeed before the process exits. Without a version the status is not asked and the tool
    // counts as not signed in.
    request_.runner.run(program, {"--version"}, [self = shared_from_this(), exited, program](ToolRun run) {
      auto version = version_of(run);
      self->hooks().claude_version(version);
      if (!version) {
        self->decide(exited, false);
        return;
      }
      self->request_.runner.run(program, {"auth", "status"}, [self, exited](ToolRun answer) {
        self->decide(exited, claude_logged_in(answer) == true);
      });
    });
  }

  void decide(const std::optional<process::ExitStatus>& exited, bool signed_in) {
    // Success is tested first: a process that has exited, or a sign-in past its limit, still
    // succeeds when the check says it is signed in.
    if (signed_in) {
      finish({});
    } else if (exited) {
      // The failure text is made once the readers are done, so that it holds the tool's last line
      // even when the exit was seen before its final output had been read.
      finish({}, exited);
    } else if (request_.clock->monotonic() - started_ > kSignInLimit) {
      finish(fail("The sign-in was not finished in 10 minutes"));
    } else {
      schedule_poll();
    }
  }

  std::string ended_text(const process::ExitStatus& exited) {
    std::string status = exit_status_text(exited);
    auto line = last_output_line(transcript());
    return line ? fmt::format("The sign-in ended without signing in ({}): {}", status, *line)
                : fmt::format("The sign-in ended without signing in ({})", status);
  }

  // `ended`: the process ended without signing in; the outcome is then that failure.
  void finish(Result<void> outcome, std::optional<process::ExitStatus> ended = std::nullopt) {
    { auto child = request_.login->take_child(run_); }  // killed and reaped as it goes
    request_.login->drop_input(run_);
    request_.login->clear_url(run_);
    // Readers that are still running after the wait are left to end when their stream closes.
    auto once = std::make_shared<std::atomic<bool>>(false);
    // Shared, since the callback needs the handle to cancel the timer but is made before the timer
    // is set.
    auto timer = std::make_shared<clock::Timer>();
    auto executor = request_.runner.executor;
    auto conclude = [self = shared_from_this(), once, timer, executor, outcome, ended] {
      // The timer and the last reader can both get here; the first one wins.
      if (once->exchange(true)) return;
      timer->cancel();
      asio::post(executor, [self, outcome, ended] {
        self->conclude(ended ? Result<void>(fail(self->ended_text(*ended))) : outcome);
      });
    };
    *timer = request_.clock->after(kReaderWait, conclude);
    {
      // The count is checked and the callback stored under one lock. If a reader could end in
      // between, the callback would not run until the 2 s timer fired.
      std::lock_guard lock(readers_mutex_);
      if (readers_left_ > 0) {
        after_readers_ = conclude;
        return;
      }
    }
    conclude();
  }

  void conclude(const Result<void>& outcome) {
    auto log = accounts_log();
    if (log->should_log(spdlog::level::debug)) {
      log->debug("{} sign-in: {}", tool_display_name(request_.tool), scrub_sign_in_text(unicode::trim(transcript())));
    }
    if (outcome) {
      hooks().signed_in();
    } else if (outcome.error() != "cancelled") {
      hooks().failed(outcome.error());
    }
    auto done = std::exchange(done_, nullptr);
    {
      // When the timer came first, after_readers_ still holds a reference to this object; a reader
      // that ends later then finds an empty function and does nothing.
      std::lock_guard lock(readers_mutex_);
      after_readers_ = nullptr;  // lets go of this sign-in
    }
    if (done) done(outcome);
  }

  SignInRequest request_;
  const std::uint64_t run_;
  std::function<void(Result<void>)> done_;
  clock::Instant started_{};

  std::mutex transcript_mutex_;
  std::string transcript_;
  std::atomic<bool> code_asked_{false};

  std::mutex readers_mutex_;
  int readers_left_ = 2;
  std::function<void()> after_readers_;
};

}  // namespace

void sign_in(SignInRequest request, std::function<void(Result<void>)> done) {
  // Reports to both the hook and done. It refers to request and done, so it must not be used after
  // they are moved into SignIn.
  auto fail_early = [&](std::string text) {
    request.hooks.failed(text);
    done(tl::unexpected(std::move(text)));
  };
  if (!request.program) {
    fail_early(request.tool == Tool::codex ? "Codex is not installed" : "Claude Code is not installed");
    return;
  }
  if (!request.runner.spawner) {
    fail_early("Could not start the sign-in: child processes cannot be started");
    return;
  }
  process::Command command;
  command.program = *request.program;
  if (request.tool == Tool::claude) {
    command.args = {"auth", "login"};
  } else {
    command.args = {"login"};
  }
  auto child = request.runner.spawner->spawn(command, request.runner.executor);
  if (!child) {
    fail_early("Could not start the sign-in: " + child.error().text);
    return;
  }
  auto login = request.login;
  // Numbered only once the process has started, so a failed start leaves a sign-in already in
  // progress untouched.
  std::uint64_t run = login->begin_run();
  login->clear_url(run);
  // The input is in place before reading starts, so a code can be written as soon as the page
  // hears that one is wanted.
  if (auto input = child->take_stdin()) login->put_input(run, std::move(*input));
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  auto signing = std::make_shared<SignIn>(std::move(request), run, std::move(done));
  signing->start_reading(std::move(out), std::move(err));
  // Must come before watch: a poll that does not find the process in the slot ends the sign-in as
  // cancelled.
  login->put_child(run, std::move(*child));
  signing->watch();
}

}  // namespace tolvenmarch::accounts
