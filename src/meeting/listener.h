// The desktop program's side of the listener's pipes: the command writer (one compact JSON line per
// command, keys in byte order, lines kept whole by a first-come first-served queue so that no thread
// waits for another's write), the reader of its standard error (each line logged) and the reader of
// its standard output (each line applied to the meeting in order; at the end the meeting closes).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
// How long a meeting waits for the listener's output to end after a `stop` line was written, before
// it kills the listener's process group: a listener that ignores `stop` would keep the meeting, and
// every later start, waiting for ever.
inline constexpr std::chrono::seconds kListenerStopBound{10};

// The longest line of the listener's output that is read (the listener's own limit on a line): a
// longer line is skipped without being held whole, and only its head goes to the log.
inline constexpr std::size_t kMaxListenerLine = 1024 * 1024;
inline constexpr std::size_t kSkippedLineHead = 200;

// One line of the listener's output, or what is left of one that was too long.
struct ListenerLine {
  std::string text;      // the line, without its line feed (and a carriage return before it)
  bool skipped = false;  // longer than the limit: `text` holds its first kSkippedLineHead bytes
  std::size_t length = 0;  // the whole line's length in bytes
};

// Cuts the bytes read from the listener into lines, never holding more than the limit (and one
// read's bytes) of a line.
class LineCutter {
 public:
  LineCutter() = default;
  explicit LineCutter(std::size_t limit) : limit_(limit) {}
  // Appends the lines that these bytes end.
  void feed(std::string_view bytes, std::deque<ListenerLine>& lines);
  // The end of the output: a last line without a line feed, if any.
  std::optional<ListenerLine> finish();

 private:
  void take_part(std::string_view part);
  ListenerLine cut();

  std::size_t limit_ = kMaxListenerLine;
  std::string line_;
  std::size_t length_ = 0;
  bool skipping_ = false;
};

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

  // Runs `watch` each time a `stop` line has been written through `send`.
  void on_stop_sent(std::function<void()> watch);
  // Whether a `stop` was sent (or tried) through `send`: the listener is being stopped, it does not
  // end by itself.
  bool stop_asked() const { return stop_asked_; }

 private:
  void write_next();
  void stop_sent();

  std::function<void()> stop_watch_;  // guarded by mutex_

  std::mutex mutex_;
  std::deque<std::pair<std::string, WriteDone>> queue_;
  bool writing_ = false;
  std::atomic<bool> stop_asked_{false};
  process::InputPipe input_;
};

// Logs each line of the listener's standard error at info as "listener: {}", until it ends.
void read_listener_stderr(process::OutputPipe errors);

// Reads the listener's standard output line by line, applies each line with on_heard on the blocking
// pool before the next is read, and when the output ends closes the meeting: waits for the process
// (at most kListenerExitBound, then kills its group), ends the meeting in the history, then
// Meetings::finish. Once a `stop` has been written to the meeting's listener, its output has at most
// kListenerStopBound to end before the listener's group is killed.
void read_listener_stdout(shell::App& app, process::Child child, process::OutputPipe output,
                          std::shared_ptr<Meetings> meetings, JobSender worker, std::int64_t meeting_id,
                          HeardTasks tasks);

}  // namespace tolvenmarch::meeting
