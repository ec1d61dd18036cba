/*
 * Carries both directions of the talk with the listener process. Its output is cut into lines,
 * each line is applied as a message before the next is taken, and the end of the output leads to
 * the wait for the exit and then to the closing of the meeting. Lines for its input are queued and
 * written one after another. A `stop` that was written joins the two: it starts a timer that kills
 * the process if its output does not end. The reader's state lives as long as a pending callback
 * holds it.
 */
#include "meeting/listener.h"

#include <fmt/format.h>

#include <atomic>

#include "history/history.h"
#include "meeting/listen_keys.h"
#include "shell/app.h"
#include "util/json_writer.h"
#include "util/log_targets.h"
#include "util/unicode.h"

namespace tolvenmarch::meeting {
namespace {

// What one meeting's output reader holds between reads.
struct OutputReader {
  OutputReader(shell::App& app, process::Child child, process::OutputPipe output, std::shared_ptr<Meetings> meetings,
               JobSender worker, std::int64_t meeting_id, HeardTasks tasks)
      : app(app),
        child(std::move(child)),
        output(std::move(output)),
        meetings(std::move(meetings)),
        worker(std::move(worker)),
        meeting_id(meeting_id),
        tasks(std::move(tasks)) {}

  shell::App& app;
  process::Child child;
  process::OutputPipe output;
  std::shared_ptr<Meetings> meetings;
  JobSender worker;
  std::int64_t meeting_id;
  HeardTasks tasks;
  // Set when no more output will be applied and read by the stop timer, which may run on another
  // thread.
  std::atomic<bool> output_ended{false};
  // Lets only the first `stop` start the timer, however many are sent.
  std::atomic<bool> stop_bound_armed{false};
  // Touched by one step of the reading at a time.
  LineCutter cutter;
  std::deque<ListenerLine> lines;
  // Kept apart from `output_ended` because a last line may still be waiting in `lines` when the
  // pipe has ended.
  bool at_end = false;
};

// How much of the output one read takes.
constexpr std::size_t kReadChunk = 8192;

void close_meeting(const std::shared_ptr<OutputReader>& reader, Result<process::ExitStatus> outcome) {
  std::string ended = outcome ? process::describe(*outcome) : outcome.error();
  log_targets::meeting()->info("listener ended: {}", ended);
  auto history = reader->app.states().get<history::History>();
  // A missing history counts as a failed close: it is logged, and the steps below still run, so
  // the meeting's status and session do not stay open.
  Result<void> closed = history ? history->end_meeting(reader->meeting_id) : fail("the history is not open");
  if (!closed) log_targets::meeting()->warn("could not close meeting {}: {}", reader->meeting_id, closed.error());
  reader->meetings->pending().forget_begun(reader->meeting_id);
  auto [session, seconds] = reader->meetings->finish(reader->app, "the listener ended by itself (" + ended + ")");
  if (session) end_listen_session(*reader->meetings, std::move(*session), seconds);
  // Asked only after `finish`, so that the next meeting starts when this one has given up its
  // place.
  if (reader->meetings->take_start_after_finish()) {
    log_targets::meeting()->info("the meeting toggle was pressed while the meeting stopped: starting the next one");
    (void)reader->meetings->start_counted(reader->app, std::nullopt);
  }
}

// Waits for the listener's exit, at most the bound; then kills its group and waits for that.
void wait_for_exit(const std::shared_ptr<OutputReader>& reader) {
  // Made before the wait so that the exit callback can cancel it. When the time runs out first,
  // the kill makes the same wait complete, so the meeting is closed through one path in both
  // cases.
  auto timer = std::make_shared<clock::Timer>();
  *timer = reader->app.clock().after(kListenerExitBound, [reader] {
    log_targets::meeting()->warn("the listener did not exit {} s after its output ended: killing it", kListenerExitBound.count());
    if (auto killed = reader->child.kill(); !killed) log_targets::meeting()->warn("{}", killed.error());
  });
  reader->child.async_wait([reader, timer](Result<process::ExitStatus> outcome) {
    timer->cancel();
    reader->app.spawn_blocking([reader, outcome = std::move(outcome)] { close_meeting(reader, outcome); });
  });
}

// After a `stop`: a listener whose output has not ended within the bound is killed, which ends it.
void bound_the_stop(const std::weak_ptr<OutputReader>& weak) {
  auto reader = weak.lock();
  // The exchange tests and sets in one step, so two stops at the same moment still start one
  // timer.
  if (!reader || reader->output_ended || reader->stop_bound_armed.exchange(true)) return;
  reader->app.clock().after(kListenerStopBound, [weak] {
    auto reader = weak.lock();
    // The output may have ended while the timer ran; from then on the bound in wait_for_exit
    // applies instead.
    if (!reader || reader->output_ended) return;
    log_targets::meeting()->warn("the listener did not stop {} s after it was told to: killing it", kListenerStopBound.count());
    if (auto killed = reader->child.kill(); !killed) log_targets::meeting()->warn("{}", killed.error());
  });
}

// Applies one line; false when reading ends here.
bool apply_line(const std::shared_ptr<OutputReader>& reader, const ListenerLine& line) {
  if (line.skipped) {
    // `length` counts the whole line while `text` holds only its head. The head may end in the
    // middle of a character, hence the lossy conversion.
    log_targets::meeting()->warn("listener said a line of {} bytes, more than {}: skipped it: {}…", line.length, kMaxListenerLine,
                   unicode::from_lossy(line.text));
    return true;
  }
  // Bytes that are not UTF-8 end the reading for good, whereas valid text that is no known message
  // is logged and passed over.
  if (!unicode::is_valid_utf8(line.text)) return false;
  auto heard = Heard::deserialize(line.text);
  if (!heard) log_targets::meeting()->warn("listener said {}: {}", line.text, heard.error().text());
  else on_heard(reader->app, reader->meetings, reader->meeting_id, *heard, reader->worker, reader->tasks);
  return true;
}

// Applies the lines read so far one at a time on the blocking pool, reading more when none is left.
void read_next(const std::shared_ptr<OutputReader>& reader) {
  if (!reader->lines.empty()) {
    ListenerLine line = std::move(reader->lines.front());
    reader->lines.pop_front();
    reader->app.spawn_blocking([reader, line = std::move(line)] {
      if (!apply_line(reader, line)) {
        // Lines still queued behind the refused one are not applied.
        reader->output_ended = true;
        wait_for_exit(reader);
        return;
      }
      // Going on only after the line was applied keeps the messages in order, and lets the cutter
      // and the queue do without a lock.
      read_next(reader);
    });
    return;
  }
  if (reader->at_end) {
    // The end of the output, or a failed read (the read's error is not reported).
    reader->output_ended = true;
    wait_for_exit(reader);
    return;
  }
  reader->output.async_read_some(kReadChunk, [reader](process::ReadResult got) {
    if (!got || !*got) {
      reader->at_end = true;
      // A last line without a newline is still queued, and read_next applies it before it acts on
      // `at_end`.
      if (auto last = reader->cutter.finish()) reader->lines.push_back(std::move(*last));
    } else {
      reader->cutter.feed(**got, reader->lines);
    }
    read_next(reader);
  });
}

// Each callback asks for the next line and holds the pipe, which keeps it open until the end, a
// failed read or a line that is not UTF-8.
void read_errors(const std::shared_ptr<process::OutputPipe>& errors) {
  errors->async_read_line([errors](process::ReadResult line) {
    if (!line || !*line || !unicode::is_valid_utf8(**line)) return;
    log_targets::meeting()->info("listener: {}", **line);
    read_errors(errors);
  });
}

}  // namespace

// Counts every byte but keeps no more than the head of a line that is too long. With a limit of
// 100, parts of 60 and 50 make 110, so the text is shortened and skipping begins; a further 30
// only raises the length to 140. A line of exactly the limit is kept.
void LineCutter::take_part(std::string_view part) {
  length_ += part.size();
  if (skipping_) return;
  line_.append(part);
  if (line_.size() <= limit_) return;
  skipping_ = true;
  line_.resize(std::min(line_.size(), kSkippedLineHead));
  line_.shrink_to_fit();
}

ListenerLine LineCutter::cut() {
  ListenerLine line{std::move(line_), skipping_, length_};
  // Only a kept line loses its '\r': the head of a skipped one ends at an arbitrary byte, not at
  // the line's end.
  if (!line.skipped && !line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  line_.clear();
  length_ = 0;
  skipping_ = false;
  return line;
}

// Bytes behind the last newline wait for the next call: "ab\ncd" queues "ab" and keeps "cd", and a
// following "e\n" then queues "cde".
void LineCutter::feed(std::string_view bytes, std::deque<ListenerLine>& lines) {
  for (auto feed = bytes.find('\n'); feed != std::string_view::npos; feed = bytes.find('\n')) {
    take_part(bytes.substr(0, feed));
    lines.push_back(cut());
    bytes.remove_prefix(feed + 1);
  }
  take_part(bytes);
}

std::optional<ListenerLine> LineCutter::finish() {
  // Output that ended with a newline leaves nothing over, so no empty line is added.
  if (length_ == 0) return std::nullopt;
  return cut();
}

void Listener::write_line(Meetings& meetings, const nlohmann::json& value, WriteDone done) {
  // The listener is copied out under the lock and written to after the lock is released.
  auto listener = meetings.with_inner([](MeetingsInner& inner) { return inner.listener; });
  if (!listener) {
    done(fail("not listening"));
    return;
  }
  listener->write(json::to_text(value) + "\n", std::move(done));
}

void Listener::send(Meetings& meetings, std::string_view word, WriteDone done) {
  if (word != "stop") return write_line(meetings, nlohmann::json{{"type", word}}, std::move(done));
  auto listener = meetings.with_inner([](MeetingsInner& inner) { return inner.listener; });
  if (!listener) {
    done(fail("not listening"));
    return;
  }
  // Set before the line is queued, so it already holds when the listener reacts to the `stop`. It
  // stays set if the write fails.
  listener->stop_asked_ = true;
  listener->write(json::to_text(nlohmann::json{{"type", word}}) + "\n", [listener, done = std::move(done)](Result<void> sent) {
    // The bound on stopping counts from the moment the line was written; a `stop` that could not
    // be written starts no timer.
    if (sent) listener->stop_sent();
    if (done) done(std::move(sent));
  });
}

void Listener::on_stop_sent(std::function<void()> watch) {
  std::lock_guard lock(mutex_);
  stop_watch_ = std::move(watch);
}

void Listener::stop_sent() {
  std::function<void()> watch;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called outside it, so the watch may use this listener without a
    // deadlock.
    watch = stop_watch_;
  }
  if (watch) watch();
}

void Listener::write(std::string line, WriteDone done) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(line), std::move(done));
    // The write under way takes this line from the queue when it completes. Otherwise this call
    // becomes the writer.
    if (writing_) return;
    writing_ = true;
  }
  write_next();
}

// Only the writer that set `writing_` gets here, so one write runs at a time.
void Listener::write_next() {
  std::pair<std::string, WriteDone> item;
  {
    std::lock_guard lock(mutex_);
    item = std::move(queue_.front());
    queue_.pop_front();
  }
  input_.async_write(std::move(item.first), [self = shared_from_this(), done = std::move(item.second)](Result<void> written) {
    // Called while `writing_` is still set, so a line written from within `done` is only queued. A
    // failed write does not drop the lines behind it: each is tried and gets its own result.
    if (done) done(written ? Result<void>() : fail(fmt::format("the listener is gone: {}", written.error())));
    {
      std::lock_guard lock(self->mutex_);
      // The queue is found empty and `writing_` cleared under one hold of the lock; otherwise a
      // line queued in between would wait with no writer to take it.
      if (self->queue_.empty()) {
        self->writing_ = false;
        return;
      }
    }
    self->write_next();
  });
}

void Meetings::stop(WriteDone done) { Listener::send(*this, "stop", std::move(done)); }
void Meetings::pause(WriteDone done) { Listener::send(*this, "pause", std::move(done)); }
void Meetings::resume(WriteDone done) { Listener::send(*this, "resume", std::move(done)); }

void read_listener_stderr(process::OutputPipe errors) {
  read_errors(std::make_shared<process::OutputPipe>(std::move(errors)));
}

void read_listener_stdout(shell::App& app, process::Child child, process::OutputPipe output,
                          std::shared_ptr<Meetings> meetings, JobSender worker, std::int64_t meeting_id,
                          HeardTasks tasks) {
  auto reader = std::make_shared<OutputReader>(app, std::move(child), std::move(output), std::move(meetings),
                                               std::move(worker), meeting_id, std::move(tasks));
  auto listener = reader->meetings->with_inner([&](MeetingsInner& inner) {
    // If another meeting has taken this one's place, its listener must not get a watch that kills
    // this child.
    return inner.status.meeting_id == meeting_id ? inner.listener : nullptr;
  });
  // Held weakly because the reader holds the meetings, which hold the listener, which holds this
  // watch; a shared pointer would keep them all alive in a ring.
  if (listener) listener->on_stop_sent([weak = std::weak_ptr<OutputReader>(reader)] { bound_the_stop(weak); });
  read_next(reader);
}

}  // namespace tolvenmarch::meeting
