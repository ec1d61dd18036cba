// The desktop program's side of the listener's pipes: the command writer (one compact JSON line per
// command, keys in byte order, lines kept whole by a first-come first-served queue so that no thread
// waits for another's write), the reader of its standard error (each line logged) and the reader of
// its standard output (each line applied to the meeting in order; at the end the meeting closes).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "meeting/meeting_state.h"
#include "meeting/on_heard.h"
#include "meeting/sentence_queue.h"
#include "util/process.h"

namespace tolvenmarch::meeting {

// How long the end of a meeting waits for the listener to exit after its output ended, before it
// kills the listener's process group.
inline constexpr std::chrono::seconds kListenerExitBound{10};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  explicit Listener(process::InputPipe input) : input_(std::move(input)) {}

  // Writes the value as one command line to the listener held by `meetings`: "not listening" when
  // none is held, "the listener is gone: {}" when the pipe fails.
  static void write_line(Meetings& meetings, const nlohmann::json& value, WriteDone done);
  // The command that carries only its word: `stop`, `pause`, `resume` or `noKey`.
  static void send(Meetings& meetings, std::string_view word, WriteDone done);

  // Queues one whole line (with its line feed); lines go out one after another in queue order.
  void write(std::string line, WriteDone done);

 private:
  void write_next();

  std::mutex mutex_;
  std::deque<std::pair<std::string, WriteDone>> queue_;
  bool writing_ = false;
  process::InputPipe input_;
};

// Logs each line of the listener's standard error at info as "listener: {}", until it ends.
void read_listener_stderr(process::OutputPipe errors);

// Reads the listener's standard output line by line, applies each line with on_heard on the blocking
// pool before the next is read, and when the output ends closes the meeting: waits for the process
// (at most kListenerExitBound, then kills its group), ends the meeting in the history, then
// Meetings::finish.
void read_listener_stdout(shell::App& app, process::Child child, process::OutputPipe output,
                          std::shared_ptr<Meetings> meetings, JobSender worker, std::int64_t meeting_id,
                          HeardTasks tasks);

}  // namespace tolvenmarch::meeting
