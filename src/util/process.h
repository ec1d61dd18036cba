// Child processes: started from an argument list (never through a shell), each in its own process
// group, with its standard streams piped, sent to the null device or inherited, and tied to this
// program so that it cannot outlive it.
//
// - `ignore_sigpipe()`: call once at start, before any thread exists. A write to a pipe whose reader
//   has gone raises SIGPIPE, and its default action ends the whole program; ignored, the write fails
//   with EPIPE and the writer gets an error value instead. Children get the default action back.
// - `Spawner`: the long-lived thread every child is forked from. Each child asks the kernel for
//   SIGKILL when that thread ends (PR_SET_PDEATHSIG), which happens when this program ends in any
//   way, or when the Spawner is destroyed. A program keeps one Spawner for its whole life.
// - `Child`: the handle of one child; `kill()` sends SIGKILL to its process group; destroying the
//   handle kills the child when it still runs and reaps it, so no zombie is left.
// - `InputPipe`, `OutputPipe`: the child's standard input and outputs on an Asio executor. Lines are
//   split on "\n"; the "\n", and a "\r" right before it, are not part of the line; a last line without
//   "\n" is still a line. Bytes are passed on as they are (unicode::from_lossy decodes them).
// - `run_with_limit`: runs a command to the end under a time limit, collecting both outputs; a child
//   still running when the limit passes is killed.
//
// Asynchronous operations take any Asio completion token (a callback, `use_awaitable`,
// `use_future`, …) and honour per-operation cancellation. Like other Asio objects, one handle is used
// by one thread (or strand) at a time, and each pipe runs one operation at a time: callers that
// write from several tasks serialise their writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>

#include "util/result.h"

namespace tolvenmarch::process {

void ignore_sigpipe();

enum class FailureKind {
  not_found,  // the program file does not exist (the AI back ends call this not_installed)
  timed_out,  // run_with_limit: the limit passed first
  failed,     // any other error; the text carries the system's reason
};

struct Failure {
  FailureKind kind = FailureKind::failed;
  std::string text;  // e.g. "No such file or directory (os error 2)", "timed out"
};

// What a child's standard stream is connected to. `null` is the null device: the child reads end of
// input at once and its output is dropped (a stream is never left closed, so the child's next file
// cannot take its number).
enum class Stdio { piped, null, inherit };

struct Environment {
  bool inherit = true;                                    // start from this program's variables
  std::vector<std::string> remove;                        // names removed
  std::vector<std::string> remove_prefixed;               // names starting with these bytes (case counts) removed
  std::vector<std::pair<std::string, std::string>> set;   // added or replaced, applied last
};

struct Command {
  // A name without "/" is looked up in the PATH the child gets (or "/usr/bin:/bin" when it gets none);
  // a relative path with "/" is taken from this program's working folder.
  std::filesystem::path program;
  std::vector<std::string> args;          // after the program; the child sees `program` as argv[0]
  std::filesystem::path working_folder;   // empty: this program's
  Environment env;
  Stdio stdin_mode = Stdio::piped;
  Stdio stdout_mode = Stdio::piped;
  Stdio stderr_mode = Stdio::piped;
};

struct ExitStatus {
  std::optional<int> code;    // the child exited by itself with this code
  std::optional<int> signal;  // a signal ended the child
  bool success() const { return code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// "exit status: 3" or "signal: 9 (SIGKILL)".
std::string describe(const ExitStatus& status);

// One step of reading: bytes (a line or a chunk), std::nullopt at the end of the stream, or an error
// text ("cancelled" when the operation was cancelled; bytes already read stay for the next read).
using ReadResult = Result<std::optional<std::string>>;
using ReadHandler = boost::asio::any_completion_handler<void(ReadResult)>;
using WriteHandler = boost::asio::any_completion_handler<void(Result<void>)>;
using WaitHandler = boost::asio::any_completion_handler<void(Result<ExitStatus>)>;

// The child's standard input.
class InputPipe {
 public:
  InputPipe(int fd, const boost::asio::any_io_executor& executor);
  InputPipe(InputPipe&&) noexcept;
  InputPipe& operator=(InputPipe&&) noexcept;
  ~InputPipe();  // closes the pipe: the child reads end of input

  // Writes all bytes, or fails with the system's text ("Broken pipe (os error 32)" once the child has
  // closed its input or ended).
  template <class Token>
  auto async_write(std::string bytes, Token&& token) {
    return boost::asio::async_initiate<Token, void(Result<void>)>(
        [this](auto handler, std::string data) { start_write(std::move(data), std::move(handler)); }, token,
        std::move(bytes));
  }

  void close();

  struct Impl;

 private:
  void start_write(std::string bytes, WriteHandler handler);
  std::shared_ptr<Impl> impl_;
};

// One of the child's outputs.
class OutputPipe {
 public:
  OutputPipe(int fd, const boost::asio::any_io_executor& executor);
  OutputPipe(OutputPipe&&) noexcept;
  OutputPipe& operator=(OutputPipe&&) noexcept;
  ~OutputPipe();

  // The next line (see the top of this file for the rules), or the end of the stream.
  template <class Token>
  auto async_read_line(Token&& token) {
    return boost::asio::async_initiate<Token, void(ReadResult)>(
        [this](auto handler) { start_read(0, std::move(handler)); }, token);
  }

  // The next bytes as they come, at most `max_bytes` (at least 1) of them, or the end of the stream.
  template <class Token>
  auto async_read_some(std::size_t max_bytes, Token&& token) {
    return boost::asio::async_initiate<Token, void(ReadResult)>(
        [this, max_bytes](auto handler) { start_read(max_bytes < 1 ? 1 : max_bytes, std::move(handler)); }, token);
  }

  void close();

  struct Impl;

 private:
  void start_read(std::size_t max_bytes, ReadHandler handler);  // max_bytes 0: one line
  std::shared_ptr<Impl> impl_;
};

class Child {
 public:
  struct State;
  Child(std::shared_ptr<State> state, std::optional<InputPipe> input, std::optional<OutputPipe> output,
        std::optional<OutputPipe> errors);
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();  // kills the process group unless the child was reaped already, then reaps the child

  pid_t pid() const;

  // The piped streams; each can be taken once (empty when not piped or taken already).
  std::optional<InputPipe> take_stdin() { return std::exchange(stdin_, std::nullopt); }
  std::optional<OutputPipe> take_stdout() { return std::exchange(stdout_, std::nullopt); }
  std::optional<OutputPipe> take_stderr() { return std::exchange(stderr_, std::nullopt); }

  // SIGKILL to the child's process group. Nothing happens (and no error) once the child was reaped.
  Result<void> kill();

  // The exit status when the child has ended (and reaps it), without waiting.
  std::optional<ExitStatus> try_wait();

  // Waits for the child to end and reaps it. Cancelling stops the wait, not the child.
  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(Result<ExitStatus>)>(
        [this](auto handler) { start_wait(std::move(handler)); }, token);
  }

 private:
  void start_wait(WaitHandler handler);
  void destroy();

  std::shared_ptr<State> state_;
  std::optional<InputPipe> stdin_;
  std::optional<OutputPipe> stdout_;
  std::optional<OutputPipe> stderr_;
};

// How a Child learns that the process ended: a pidfd (Linux 5.3 and later), or a waiter thread
// per child where pidfds are missing. `automatic` takes the pidfd when the kernel offers it.
enum class ExitWatch { automatic, pidfd, waiter_thread };

class Spawner {
 public:
  explicit Spawner(ExitWatch watch = ExitWatch::automatic);
  ~Spawner();  // ends the spawner thread: every child it started that still runs gets SIGKILL
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // Starts a child; its pipes and waits run on `executor`. A short blocking call (any thread but
  // the spawner's own); exec errors come back here.
  Result<Child, Failure> spawn(const Command& command, const boost::asio::any_io_executor& executor);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Everything a finished child wrote, and how it ended.
struct Output {
  ExitStatus status;
  std::string out;  // standard output bytes
  std::string err;  // standard error bytes
};

using RunHandler = boost::asio::any_completion_handler<void(Result<Output, Failure>)>;
void start_run_with_limit(Spawner& spawner, const boost::asio::any_io_executor& executor, Command command,
                          std::chrono::milliseconds limit, RunHandler handler);

// Starts `command` (its stdout and stderr piped whatever the command says; a piped stdin is closed at
// once), then waits for it to end while collecting both outputs whole. The limit counts from the start.
// Fails with the start's Failure, or with FailureKind::timed_out ("timed out") once the limit passes,
// after the child's process group was killed and the child reaped.
template <class Token>
auto run_with_limit(Spawner& spawner, const boost::asio::any_io_executor& executor, Command command,
                    std::chrono::milliseconds limit, Token&& token) {
  return boost::asio::async_initiate<Token, void(Result<Output, Failure>)>(
      [&spawner, executor, limit](auto handler, Command cmd) {
        start_run_with_limit(spawner, executor, std::move(cmd), limit, std::move(handler));
      },
      token, std::move(command));
}

}  // namespace tolvenmarch::process
