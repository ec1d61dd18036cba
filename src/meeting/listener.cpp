#include "meeting/listener.h"

#include <fmt/format.h>

#include "history/history.h"
#include "meeting/listen_keys.h"
#include "shell/app.h"
#include "util/json_writer.h"
#include "util/log.h"
#include "util/unicode.h"

namespace tolvenmarch::meeting {
namespace {

auto logger() { return log::get("tolvenmarch_lib::meeting"); }

// What one meeting's output reader holds between reads.
struct OutputReader {
  shell::App& app;
  process::Child child;
  process::OutputPipe output;
  std::shared_ptr<Meetings> meetings;
  JobSender worker;
  std::int64_t meeting_id;
  HeardTasks tasks;
};

void close_meeting(const std::shared_ptr<OutputReader>& reader, Result<process::ExitStatus> outcome) {
  std::string ended = outcome ? process::describe(*outcome) : outcome.error();
  logger()->info("listener ended: {}", ended);
  auto history = reader->app.states().get<history::History>();
  Result<void> closed = history ? history->end_meeting(reader->meeting_id) : fail("the history is not open");
  if (!closed) logger()->warn("could not close meeting {}: {}", reader->meeting_id, closed.error());
  auto [session, seconds] = reader->meetings->finish(reader->app);
  if (session) end_listen_session(*reader->meetings, std::move(*session), seconds);
}

// Waits for the listener's exit, at most the bound; then kills its group and waits for that.
void wait_for_exit(const std::shared_ptr<OutputReader>& reader) {
  auto timer = std::make_shared<clock::Timer>();
  *timer = reader->app.clock().after(kListenerExitBound, [reader] {
    logger()->warn("the listener did not exit {} s after its output ended: killing it", kListenerExitBound.count());
    if (auto killed = reader->child.kill(); !killed) logger()->warn("{}", killed.error());
  });
  reader->child.async_wait([reader, timer](Result<process::ExitStatus> outcome) {
    timer->cancel();
    reader->app.spawn_blocking([reader, outcome = std::move(outcome)] { close_meeting(reader, outcome); });
  });
}

void read_next(const std::shared_ptr<OutputReader>& reader) {
  reader->output.async_read_line([reader](process::ReadResult line) {
    if (!line || !*line) {
      // The end of the output, or a failed read (the read's error is not reported).
      wait_for_exit(reader);
      return;
    }
    reader->app.spawn_blocking([reader, text = std::move(**line)] {
      if (!unicode::is_valid_utf8(text)) {
        wait_for_exit(reader);
        return;
      }
      auto heard = Heard::deserialize(text);
      if (!heard) logger()->warn("listener said {}: {}", text, heard.error().text());
      else on_heard(reader->app, reader->meetings, reader->meeting_id, *heard, reader->worker, reader->tasks);
      read_next(reader);
    });
  });
}

void read_errors(const std::shared_ptr<process::OutputPipe>& errors) {
  errors->async_read_line([errors](process::ReadResult line) {
    if (!line || !*line || !unicode::is_valid_utf8(**line)) return;
    logger()->info("listener: {}", **line);
    read_errors(errors);
  });
}

}  // namespace

void Listener::write_line(Meetings& meetings, const nlohmann::json& value, WriteDone done) {
  auto listener = meetings.with_inner([](MeetingsInner& inner) { return inner.listener; });
  if (!listener) {
    done(fail("not listening"));
    return;
  }
  listener->write(json::to_text(value) + "\n", std::move(done));
}

void Listener::send(Meetings& meetings, std::string_view word, WriteDone done) {
  write_line(meetings, nlohmann::json{{"type", word}}, std::move(done));
}

void Listener::write(std::string line, WriteDone done) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(line), std::move(done));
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
    if (done) done(written ? Result<void>() : fail(fmt::format("the listener is gone: {}", written.error())));
    {
      std::lock_guard lock(self->mutex_);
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
  auto reader = std::make_shared<OutputReader>(OutputReader{app, std::move(child), std::move(output), std::move(meetings),
                                                            std::move(worker), meeting_id, std::move(tasks)});
  read_next(reader);
}

}  // namespace tolvenmarch::meeting
