// Starting children on the spawner thread, and the child handle: exit waits, kill, kill-on-drop.
#include "util/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <fmt/format.h>

#include "util/log.h"
#include "util/os_error.h"
#include "util/process_detail.h"
#include "util/runtime.h"
#include "util/unique_fd.h"

extern char** environ;

namespace tolvenmarch::process {

namespace asio = boost::asio;

namespace detail {

std::string error_text(const boost::system::error_code& ec) {
  // operation_aborted is itself a system error, so it has to be tested before the category;
  // otherwise a cancelled operation would get an "os error" text.
  if (ec == asio::error::operation_aborted) return "cancelled";
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

}  // namespace detail

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

std::string describe(const ExitStatus& status) {
  if (status.code) return fmt::format("exit status: {}", *status.code);
  if (status.signal) {
    // Gives the name without its prefix ("KILL" for 9), and null for a number it has no name for;
    // then the number stands alone.
    const char* name = ::sigabbrev_np(*status.signal);
    if (name) return fmt::format("signal: {} (SIG{})", *status.signal, name);
    return fmt::format("signal: {}", *status.signal);
  }
  return "exit status: unknown";
}

namespace {

// Moves a descriptor to a number of 3 or more, so that setting up the child's 0, 1 and 2 can never
// overwrite another descriptor it still needs.
Result<UniqueFd, Failure> above_stdio(int fd) {
  if (fd >= 3) return UniqueFd(fd);
  // Takes the lowest free number from 3 up. The original is closed whether or not the copy worked,
  // so the caller never has to close it, and errno is saved first because close may change it.
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  if (moved < 0) return tl::unexpected(Failure{FailureKind::failed, os_error_text(err)});
  return UniqueFd(moved);
}

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

Result<PipeEnds, Failure> make_pipe() {
  std::array<int, 2> fds{};
  // Close-on-exec is set at creation, so a program started by another thread at this moment cannot
  // keep an end open and hold back the end of file.
  if (::pipe2(fds.data(), O_CLOEXEC) < 0) {
    return tl::unexpected(Failure{FailureKind::failed, os_error_text(errno)});
  }
  // Both ends are moved before either result is checked, so when one move fails the other
  // descriptor already has an owner that closes it.
  auto read = above_stdio(fds[0]);
  auto write = above_stdio(fds[1]);
  if (!read) return tl::unexpected(read.error());
  if (!write) return tl::unexpected(write.error());
  return PipeEnds{std::move(*read), std::move(*write)};
}

tl::unexpected<Failure> failure(FailureKind kind, std::string text) {
  return tl::unexpected(Failure{kind, std::move(text)});
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Without an "=" find returns npos, and the whole entry counts as the name.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

Result<std::vector<std::string>, Failure> build_environment(const Environment& env) {
  std::vector<std::string> entries;
  if (env.inherit) {
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  }
  auto dropped = [&](std::string_view name) {
    for (auto& gone : env.remove) {
      if (name == gone) return true;
    }
    for (auto& prefix : env.remove_prefixed) {
      if (name.starts_with(prefix)) return true;
    }
    // Inherited copies of a variable that is about to be set go too, so it appears once: inherited
    // "LANG=C" with LANG set to "de" leaves only "LANG=de". As removal runs before the additions,
    // a name that is both removed and set ends up set.
    for (auto& [set_name, value] : env.set) {
      if (name == set_name) return true;
    }
    return false;
  };
  std::erase_if(entries, [&](const std::string& entry) { return dropped(name_of(entry)); });
  for (auto& [name, value] : env.set) {
    // An "=" in the name would shift the split: name "A=B" with value "C" becomes "A=B=C", which
    // reads as A. A NUL would cut the entry short, since exec takes C strings.
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      return failure(FailureKind::failed, fmt::format("invalid environment variable {:?}", name));
    }
    entries.push_back(name + "=" + value);
  }
  return entries;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  // Folders can pass the X_OK test as well, so the check for a regular file is needed.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file the child runs: a name without "/" is searched in the child's PATH.
Result<std::string, Failure> resolve_program(const std::filesystem::path& program,
                                             const std::vector<std::string>& environment) {
  std::string name = program.string();
  if (name.empty() || has_nul(name)) return failure(FailureKind::not_found, os_error_text(ENOENT));
  // A path with "/" is not tested for existence here; if the file is missing, exec fails in the
  // child and the report pipe brings the error back as not_found.
  if (name.find('/') != std::string::npos) {
    if (program.is_absolute()) return name;
    std::error_code ec;
    // Made absolute before the fork because the child enters its working folder before exec, and a
    // relative path would then be looked up from there.
    auto absolute = std::filesystem::absolute(program, ec);
    if (ec) return failure(FailureKind::failed, os_error_text(ec.value()));
    return absolute.string();
  }
  std::string_view search = "/usr/bin:/bin";
  for (auto& entry : environment) {
    if (name_of(entry) == "PATH") search = std::string_view(entry).substr(5);
  }
  while (true) {
    auto colon = search.find(':');
    std::string_view folder = search.substr(0, colon);
    std::string candidate = fmt::format("{}/{}", folder.empty() ? "." : folder, name);
    if (is_executable_file(candidate)) return candidate;
    // The last folder has no colon after it, so the loop stops only after trying it:
    // "/usr/bin:/bin" gives two candidates.
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  return failure(FailureKind::not_found, os_error_text(ENOENT));
}

// Everything the forked child needs, prepared before the fork: between fork and exec the child may
// only make async-signal-safe calls, so it allocates nothing.
struct Plan {
  // The pointers in a Plan borrow from strings that spawn() holds, and spawn() waits for the
  // fork's result before letting them go. Both argv and envp must end in a null pointer.
  const char* path = nullptr;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* working_folder = nullptr;
  std::array<int, 3> stdio{-1, -1, -1};  // descriptor for 0, 1, 2; -1 keeps this program's
  int report_fd = -1;                    // write end of the exec-error pipe
  pid_t parent = 0;
};

// The step at which a start failed. `none` in a failed result means that fork itself failed, so
// there was no child to send a report.
enum class Stage : int { none = 0, process_group, parent_link, stdio, working_folder, exec };

struct Report {
  Stage stage = Stage::none;
  int err = 0;
};

[[noreturn]] void fail_in_child(const Plan& plan, Stage stage) {
  // errno is copied before write can change it. The parent reads these same bytes back into a
  // Report.
  Report report{stage, errno};
  [[maybe_unused]] auto written = ::write(plan.report_fd, &report, sizeof report);
  ::_exit(127);
}

[[noreturn]] void run_child(const Plan& plan) {
  // The spawner thread blocks all signals and exec keeps the mask, so without this the new program
  // would start with its signals blocked.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
  // The group's number equals the child's pid, which is why killpg can later be given the pid and
  // also reach descendants that stayed in the group.
  if (::setpgid(0, 0) < 0) fail_in_child(plan, Stage::process_group);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) fail_in_child(plan, Stage::parent_link);
  // The parent may have died before the death signal was armed; then nobody would send it.
  if (::getppid() != plan.parent) ::_exit(127);
  // The sources are all 3 or higher, so filling 0 cannot destroy the source for 1 or 2. The copies
  // made by dup2 do not carry close-on-exec and therefore survive exec.
  for (int target = 0; target < 3; ++target) {
    if (plan.stdio[target] >= 0 && ::dup2(plan.stdio[target], target) < 0) fail_in_child(plan, Stage::stdio);
  }
  // Descriptors another part of this program opened without close-on-exec stay out of the child.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  if (plan.working_folder && ::chdir(plan.working_folder) < 0) fail_in_child(plan, Stage::working_folder);
  ::execve(plan.path, plan.argv.data(), plan.envp.data());
  // Reached only when execve fails. The report pipe is still open then, because close_range just
  // marked it to close on exec.
  fail_in_child(plan, Stage::exec);
}

struct Forked {
  pid_t pid = -1;
  Report report;
};

// Runs on the spawner thread. Closes the report pipe's write end in this process, then waits until
// the child has either run exec (the pipe closes) or reported why it could not.
Forked fork_child(const Plan& plan, UniqueFd& report_read, UniqueFd& report_write) {
  pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  if (pid < 0) return {-1, {Stage::none, errno}};
  // Has to come before the read: with a write end still open here, the pipe would not reach its
  // end after a successful exec and the loop would block.
  report_write.reset();
  ::setpgid(pid, pid);  // also here, so the group exists before spawn() returns
  Report report;
  std::size_t got = 0;
  while (got < sizeof report) {
    auto n = ::read(report_read.get(), reinterpret_cast<char*>(&report) + got, sizeof report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The pipe closed without a full report, so the start counts as successful. That includes a
  // child killed before exec, whose end then shows up in the ordinary wait.
  if (got < sizeof report) return {pid, {}};
  // No Child handle is made for a failed start, so the exiting child is reaped here.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return {-1, report};
}

Failure describe_report(const Report& report, const Command& command) {
  std::string text = os_error_text(report.err);
  switch (report.stage) {
    case Stage::exec:
      // ENOENT also comes back when a script exists but its interpreter does not; ENOTDIR means
      // that a part of the path is not a folder.
      if (report.err == ENOENT || report.err == ENOTDIR) return {FailureKind::not_found, text};
      return {FailureKind::failed, text};
    case Stage::working_folder:
      return {FailureKind::failed,
              fmt::format("could not enter the working folder {}: {}", command.working_folder.string(), text)};
    case Stage::none:
      return {FailureKind::failed, fmt::format("could not start a process: {}", text)};
    default:
      return {FailureKind::failed, fmt::format("could not set up the process: {}", text)};
  }
}

// Exit code 3 arrives as raw 768 (3 << 8), and death by signal 9 as raw 9 or, with a core dump,
// with one more bit set. Any other form leaves both fields empty.
ExitStatus status_from(int raw) {
  if (WIFEXITED(raw)) return {.code = WEXITSTATUS(raw), .signal = std::nullopt};
  if (WIFSIGNALED(raw)) return {.code = std::nullopt, .signal = WTERMSIG(raw)};
  return {};
}

// Gives -1 where the kernel lacks the call, which makes spawn() fall back to the waiter thread.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The stream ends of one spawn: what this program keeps, and what the child gets.
struct Streams {
  // The index is the child's descriptor number. A piped stream fills both sides, null fills only
  // `theirs`, and inherit leaves both empty, which later shows as a negative descriptor.
  std::array<UniqueFd, 3> ours;
  std::array<UniqueFd, 3> theirs;
};

Result<Streams, Failure> make_streams(const Command& command) {
  Streams streams;
  std::array<Stdio, 3> modes{command.stdin_mode, command.stdout_mode, command.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::inherit) continue;
    if (modes[i] == Stdio::null) {
      int fd = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) return failure(FailureKind::failed, os_error_text(errno));
      auto moved = above_stdio(fd);
      if (!moved) return tl::unexpected(moved.error());
      streams.theirs[i] = std::move(*moved);
      continue;
    }
    auto pipe = make_pipe();
    if (!pipe) return tl::unexpected(pipe.error());
    // The child reads its stdin, so this program keeps the write end of that pipe; for 1 and 2 it
    // is the other way round.
    streams.ours[i] = std::move(i == 0 ? pipe->write : pipe->read);
    streams.theirs[i] = std::move(i == 0 ? pipe->read : pipe->write);
  }
  return streams;
}

}  // namespace

struct Child::State {
  State(pid_t child_pid, const asio::any_io_executor& executor) : pid(child_pid), exit_fd(executor) {}

  pid_t pid;
  // Keeps reaping and signalling apart. Once the child is reaped the kernel may give its pid to
  // another process, so whoever signals or waits must hold this and look at `outcome` first.
  std::mutex mutex;
  std::optional<Result<ExitStatus>> outcome;  // set once the child was reaped, or waiting failed
  asio::posix::stream_descriptor exit_fd;     // readable once the child ended: its pidfd, or a waiter's pipe
  std::thread waiter;

  // Reaps the child if it ended (with `flags` 0: waits for it to end). Call with `mutex` held.
  bool reap_locked(int flags) {
    if (outcome) return true;
    int raw = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &raw, flags);
    } while (got < 0 && errno == EINTR);
    // waitpid returns 0 only under WNOHANG, when the child is still running.
    if (got == 0) return false;
    if (got < 0) {
      // A failed wait is final as well: the stored error is what later waits get, and the pid is
      // not asked about again.
      outcome = Result<ExitStatus>(fail(fmt::format("could not wait for process {}: {}", pid, os_error_text(errno))));
    } else {
      outcome = Result<ExitStatus>(status_from(raw));
    }
    return true;
  }
};

namespace {

// Where pidfds are missing: a thread that waits (without reaping) for the child to end, then closes
// the write end of a pipe whose read end the Child watches.
Result<void, Failure> start_waiter_thread(Child::State& state) {
  auto pipe = make_pipe();
  if (!pipe) return tl::unexpected(pipe.error());
  auto waiter = runtime::spawn_named_thread(
      "process-waiter", [pid = state.pid, done = std::make_shared<UniqueFd>(std::move(pipe->write))] {
        siginfo_t info{};
        // WNOWAIT leaves the exit status in place for reap_locked, which is the one place that
        // collects it. The loop repeats only when a signal interrupts the call.
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        // Closing the last write end makes the read end readable (end of file), which is what the
        // wait on exit_fd is looking for.
        done->reset();
      });
  if (!waiter) return tl::unexpected(Failure{FailureKind::failed, waiter.error()});
  state.exit_fd.assign(pipe->read.release());
  state.waiter = std::move(*waiter);
  return {};
}

}  // namespace

Child::Child(std::shared_ptr<State> state, std::optional<InputPipe> input, std::optional<OutputPipe> output,
             std::optional<OutputPipe> errors)
    : state_(std::move(state)), stdin_(std::move(input)), stdout_(std::move(output)), stderr_(std::move(errors)) {}

Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped first; replacing state_ alone would lose track of
    // a process that may still run.
    destroy();
    state_ = std::move(other.state_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { destroy(); }

void Child::destroy() {
  if (!state_) return;
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  {
    std::lock_guard lock(state_->mutex);
    // An unreaped pid cannot be reused, so the signal cannot reach an unrelated process. A child
    // that has already ended is reaped by the test itself and no signal is sent.
    if (!state_->reap_locked(WNOHANG)) ::killpg(state_->pid, SIGKILL);
  }
  // The waiter returns once the child has ended, which the kill above brings about. A std::thread
  // that is still joinable when destroyed ends the whole program.
  if (state_->waiter.joinable()) state_->waiter.join();
  {
    std::lock_guard lock(state_->mutex);
    // Blocks until the killed child is gone, or returns at once if the outcome is already known.
    state_->reap_locked(0);
  }
  boost::system::error_code ignored;
  // Closing cancels a pending async_wait. Its handler holds the State too and finds the outcome
  // stored just above, so it delivers that instead of "cancelled".
  state_->exit_fd.close(ignored);
  state_.reset();
}

pid_t Child::pid() const { return state_ ? state_->pid : -1; }

Result<void> Child::kill() {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  if (state_->outcome) return {};
  // ESRCH means that no process is left in the group, so there is nothing to report.
  if (::killpg(state_->pid, SIGKILL) < 0 && errno != ESRCH) {
    return fail(fmt::format("could not kill process {}: {}", state_->pid, os_error_text(errno)));
  }
  return {};
}

std::optional<ExitStatus> Child::try_wait() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  // The result is empty both while the child runs and after a failed wait; the text of that
  // failure is only delivered by async_wait.
  if (!state_->reap_locked(WNOHANG) || !*state_->outcome) return std::nullopt;
  return **state_->outcome;
}

void Child::start_wait(WaitHandler handler) {
  if (!state_) {
    // A moved-from handle has no State to take an executor from, so the system executor completes
    // the handler.
    detail::complete(std::move(handler), asio::system_executor(), Result<ExitStatus>(fail("no process")));
    return;
  }
  // The handler below keeps this copy, so the State outlives a Child that is destroyed during the
  // wait.
  auto state = state_;
  auto executor = state->exit_fd.get_executor();
  {
    std::lock_guard lock(state->mutex);
    if (state->outcome) {
      detail::complete(std::move(handler), executor, *state->outcome);
      return;
    }
  }
  // Read before the handler is moved into the lambda, then bound to it again, because Asio would
  // not find the caller's cancellation slot through a plain lambda.
  auto slot = asio::get_associated_cancellation_slot(handler);
  state->exit_fd.async_wait(
      asio::posix::descriptor_base::wait_read,
      asio::bind_cancellation_slot(slot, [state, handler = std::move(handler)](boost::system::error_code ec) mutable {
        // Only a starting value: after a successful wait reap_locked(0) always sets an outcome,
        // which replaces it. After a cancelled wait it stays, unless the child was reaped some
        // other way in the meantime.
        Result<ExitStatus> result = fail(detail::error_text(ec));
        {
          std::lock_guard lock(state->mutex);
          if (!ec) state->reap_locked(0);
          if (state->outcome) result = *state->outcome;
        }
        detail::complete(std::move(handler), state->exit_fd.get_executor(), std::move(result));
      }));
}

struct Spawner::Impl {
  explicit Impl(ExitWatch exit_watch) : watch(exit_watch), work(asio::make_work_guard(context)) {
    // Started in the constructor's body, when all members exist, because the thread uses `context`
    // at once.
    thread = std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "process-spawner");
      sigset_t all;
      ::sigfillset(&all);
      ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
      context.run();
    });
  }
  ~Impl() {
    // Without the guard run() returns when the posted work is done. The join then makes sure that
    // the thread no longer uses `context` when the members are destroyed.
    work.reset();
    thread.join();
  }

  ExitWatch watch;
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
};

Spawner::Spawner(ExitWatch watch) : impl_(std::make_unique<Impl>(watch)) {}
Spawner::~Spawner() = default;

namespace {

// The pointers refer to the caller's strings, which must stay unchanged while they are in use. The
// extra slot holds the closing null: two strings give three pointers.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

Result<std::vector<std::string>, Failure> argument_list(const Command& command) {
  std::vector<std::string> argv{command.program.string()};
  for (auto& arg : command.args) {
    if (has_nul(arg)) return failure(FailureKind::failed, fmt::format("argument {:?} holds a NUL byte", arg));
    argv.push_back(arg);
  }
  return argv;
}

}  // namespace

Result<Child, Failure> Spawner::spawn(const Command& command, const asio::any_io_executor& executor) {
  // Lookups, checks and allocations are done here on the calling thread, so the task on the
  // spawner thread has little more to do than fork and wait for the report.
  auto environment = build_environment(command.env);
  if (!environment) return tl::unexpected(environment.error());
  auto path = resolve_program(command.program, *environment);
  if (!path) return tl::unexpected(path.error());
  auto argv = argument_list(command);
  if (!argv) return tl::unexpected(argv.error());
  std::string folder = command.working_folder.string();
  if (has_nul(folder)) return failure(FailureKind::failed, "the working folder holds a NUL byte");
  auto streams = make_streams(command);
  if (!streams) return tl::unexpected(streams.error());
  auto report = make_pipe();
  if (!report) return tl::unexpected(report.error());

  Plan plan;
  plan.path = path->c_str();
  plan.argv = pointers_to(*argv);
  plan.envp = pointers_to(*environment);
  plan.working_folder = folder.empty() ? nullptr : folder.c_str();
  for (int i = 0; i < 3; ++i) plan.stdio[i] = streams->theirs[i].get();
  plan.report_fd = report->write.get();
  plan.parent = ::getpid();

  // Capturing locals by reference works because get() below blocks until the task has finished. On
  // the spawner thread itself that wait would never end.
  std::packaged_task<Forked()> task([&] { return fork_child(plan, report->read, report->write); });
  auto forked_future = task.get_future();
  asio::post(impl_->context, std::move(task));
  Forked forked = forked_future.get();
  if (forked.pid < 0) return tl::unexpected(describe_report(forked.report, command));
  // The child has its own copies by now. If these stayed open, its output pipes would not reach
  // their end when it exits, and writing to a closed stdin would not fail.
  for (auto& theirs : streams->theirs) theirs.reset();

  auto state = std::make_shared<Child::State>(forked.pid, executor);
  int pidfd = impl_->watch == ExitWatch::automatic ? open_pidfd(forked.pid) : -1;
  Result<void, Failure> watching;
  if (pidfd >= 0) {
    state->exit_fd.assign(pidfd);
  } else {
    watching = start_waiter_thread(*state);
  }
  auto stream = [&](int i) { return streams->ours[i].get() >= 0; };
  // release() passes each descriptor to its pipe object, so `streams` no longer closes it.
  Child child(state, stream(0) ? std::optional<InputPipe>(InputPipe(streams->ours[0].release(), executor)) : std::nullopt,
              stream(1) ? std::optional<OutputPipe>(OutputPipe(streams->ours[1].release(), executor)) : std::nullopt,
              stream(2) ? std::optional<OutputPipe>(OutputPipe(streams->ours[2].release(), executor)) : std::nullopt);
  if (!watching) {
    log::get("tolvenmarch_lib::process")->warn("could not watch process {}: {}", forked.pid, watching.error().text);
    return tl::unexpected(watching.error());  // the child handle is dropped here: killed and reaped
  }
  return child;
}

}  // namespace tolvenmarch::process
