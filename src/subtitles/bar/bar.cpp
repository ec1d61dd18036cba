/*
 * Runs the subtitles window as a child process that talks to its parent in lines. A page call
 * enters through Relay: names with the local prefix go to a command table here, others get an id,
 * wait among the pending replies and go out on the writer thread. The reader thread parses
 * incoming lines and shows the bar, emits an event or settles the call waiting under that id.
 * These threads share one BarLink; the reader reaches the app only through AppHandle, which run
 * clears once the loop has ended.
 */
#include "subtitles/bar/bar.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "subtitles/bar/line_reader.h"
#include "subtitles/bar/protocol.h"
#include "subtitles/subtitles.h"

namespace tolvenmarch::subtitles::bar {

namespace {

// The page's window commands, which run in the bar itself.
constexpr std::string_view kLocalPrefix = "subtitles_";
constexpr std::array<std::string_view, 4> kLocalCommands = {"subtitles_interactive", "subtitles_size",
                                                            "subtitles_hide", "subtitles_fit"};

class Relay final : public shell::CommandHandler {
 public:
  explicit Relay(std::shared_ptr<BarLink> link) : link_(std::move(link)) {}
  bool handle(shell::Invoke call) override { return relay_invoke(link_, std::move(call)); }

 private:
  std::shared_ptr<BarLink> link_;
};

std::shared_ptr<shell::CommandTable> local_table(shell::App& app) {
  std::vector<shell::CommandSpec> specs;
  for (auto& entry : shell::command_specs())
    if (std::find(kLocalCommands.begin(), kLocalCommands.end(), entry.name) != kLocalCommands.end())
      specs.push_back(std::move(entry));
  auto table = std::make_shared<shell::CommandTable>(app, std::move(specs));
  // Here hiding the bar also ends the process.
  install_subtitles_commands(*table, Mode::stand_alone);
  return table;
}

// Writes every byte; the system's text when it cannot.
Result<void> write_all(int fd, std::string_view line) {
  // A write may take only part of the line: with 60 of 100 bytes written, the next turn sends the
  // other 40. An interrupted call is repeated.
  while (!line.empty()) {
    const ssize_t written = ::write(fd, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail(std::strerror(errno));
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// A parent's line as standard error shows it: its head only.
std::string echoed(std::string_view line) {
  if (line.size() <= kEchoedHead) return std::string(line);
  return std::string(line.substr(0, kEchoedHead)) + "…";
}

// A parent's error text stands as it is; any other value as its JSON text.
std::string error_text(const AnyValue& value) {
  return value.value.type() == json::Type::string ? value.value.as_string() : value.text();
}

void settle(BarLink& link, const ToBar::Reply& reply) {
  // Taking the entry out decides who answers: a second reply with this id, or a failed write's
  // callback that comes later, finds nothing.
  auto waiting = link.pending.take(reply.id);
  if (!waiting) return;  // answered already, or never asked
  if (reply.ok) {
    waiting->resolve(shell::WireJson::from_text(reply.value.text()));
  } else {
    waiting->reject(error_text(reply.value));
  }
}

void act(AppHandle& handle, BarLink& link, const ToBar& message) {
  // Held for the whole message: run clears the pointer under this same mutex, so it cannot return
  // and let the app go while a line is being acted on.
  std::lock_guard lock(handle.mutex);
  if (!handle.app) return;
  shell::App& app = *handle.app;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ToBar::Show>) {
          show(app);
        } else if constexpr (std::is_same_v<M, ToBar::Event>) {
          (void)app.events().emit(m.name, shell::WireJson::from_text(m.payload.text()));
        } else {
          settle(link, m);
        }
      },
      message.message);
}

}  // namespace

struct ParentOutput::Shared {
  int fd;
  std::mutex mutex;
  std::condition_variable queued;
  std::deque<std::pair<std::string, std::function<void()>>> lines;
  bool writing = false;  // the writer thread has started
};

ParentOutput::ParentOutput(int fd) : shared_(std::make_shared<Shared>()) { shared_->fd = fd; }

void ParentOutput::send(std::string line, std::function<void()> failed) {
  bool start = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->lines.emplace_back(std::move(line), std::move(failed));
    // True for the first line alone, so one writer thread serves the output and lines keep their
    // order. A notify sent before that thread waits is not lost, because the wait tests the queue
    // first.
    start = !std::exchange(shared_->writing, true);
  }
  shared_->queued.notify_one();
  if (!start) return;
  // Lives as long as the process: it may be stuck in a write to a parent that no longer reads.
  std::thread([shared = shared_] {
    for (;;) {
      std::pair<std::string, std::function<void()>> next;
      {
        std::unique_lock lock(shared->mutex);
        shared->queued.wait(lock, [&] { return !shared->lines.empty(); });
        next = std::move(shared->lines.front());
        shared->lines.pop_front();
      }
      // Runs with the mutex released, so a blocked write does not hold up send. After a failure
      // the loop goes on, and a later line is tried and reports its own failure.
      if (!write_all(shared->fd, next.first) && next.second) next.second();
    }
  }).detach();
}

void PendingReplies::insert(std::uint64_t id, shell::ReplyPtr reply) {
  std::lock_guard lock(mutex_);
  replies_[id] = std::move(reply);
}

shell::ReplyPtr PendingReplies::take(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = replies_.find(id);
  if (found == replies_.end()) return nullptr;
  shell::ReplyPtr reply = std::move(found->second);
  replies_.erase(found);
  return reply;
}

int run(shell::App& app, BarOptions options) {
  auto link = std::make_shared<BarLink>();
  link->output = std::make_shared<ParentOutput>(options.output_fd);
  link->local_commands = local_table(app);
  // The output and the command table are filled in first, so a call that reaches the relay finds
  // both.
  app.bridge().set_handler(std::make_shared<Relay>(link));
  auto handle = std::make_shared<AppHandle>();
  handle->app = &app;

  std::unique_ptr<shell::TestBridge> test_bridge;
  std::optional<std::string> failure;
  // The references to run's locals hold because run stays in app.run() until the loop ends. A
  // failure is kept and printed after that.
  app.loop().post([&] {
    auto ready = setup(handle, link, options);
    if (ready && options.test_bridge) {
      auto started = shell::TestBridge::start(app, *options.test_bridge);
      if (started) {
        test_bridge = std::move(*started);
        // Standard output is the parent's: the address goes to standard error.
        std::fprintf(stderr, "test bridge listening on 127.0.0.1:%u\n", static_cast<unsigned>(test_bridge->port()));
        std::fflush(stderr);
      } else {
        ready = tl::unexpected(started.error());
      }
    }
    if (!ready) {
      failure = ready.error();
      app.quit();
    }
  });
  app.run();
  {
    std::lock_guard lock(handle->mutex);
    handle->app = nullptr;
  }
  test_bridge.reset();
  if (failure) fmt::print(stderr, "subtitle bar: {}\n", *failure);
  return 0;
}

Result<void> setup(const std::shared_ptr<AppHandle>& handle, const std::shared_ptr<BarLink>& link,
                   const BarOptions& options) {
  // Read without the mutex: run sets the pointer before posting this work and clears it only after
  // the loop has ended.
  shell::App& app = *handle->app;
  if (auto created = create_window(app, options.desktop, app.shared_clock(), options.env); !created) return created;
  // Started after the window exists, so an early Show line finds it. The thread is detached
  // because it can sit in a read past the end of run; its own shared copies keep the handle and
  // link alive.
  std::thread(read_app_lines, handle, link, options.input_fd).detach();
  return {};
}

bool relay_invoke(const std::shared_ptr<BarLink>& link, shell::Invoke call) {
  // The prefix alone decides: an unknown name that starts with it is not sent on to the parent.
  if (call.cmd.starts_with(kLocalPrefix)) return handle_local_invoke(*link, std::move(call));
  const std::uint64_t id = link->next_id.fetch_add(1);
  const ToApp message{ToApp::Invoke{id, call.cmd, AnyValue{std::move(call.page_args)}}};
  // Inserted before the line is sent: a quick reply or a failed write would otherwise find no
  // entry, and the page's call would stay unanswered.
  link->pending.insert(id, call.reply);
  link->output->send(message.serialize(), [link, id] {
    if (auto reply = link->pending.take(id)) reply->reject("the app is gone");
  });
  return true;
}

bool handle_local_invoke(BarLink& link, shell::Invoke call) {
  return link.local_commands && link.local_commands->handle(std::move(call));
}

void read_app_lines(std::shared_ptr<AppHandle> handle, std::shared_ptr<BarLink> link, int input_fd) {
  LineReader lines(input_fd);
  while (auto line = lines.next()) {
    // A bad line costs only itself: it is logged and the reader moves on.
    if (line->too_long) {
      fmt::print(stderr, "subtitle bar: the app said {}…: a line of {} bytes, more than {}\n", line->text, line->length,
                 kMaxParentLine);
      std::fflush(stderr);
      continue;
    }
    auto message = ToBar::deserialize(line->text);
    if (!message) {
      fmt::print(stderr, "subtitle bar: the app said {}: {}\n", echoed(line->text), message.error().text());
      std::fflush(stderr);
      continue;
    }
    act(*handle, *link, *message);
  }
  // Input has ended or failed. If run has already cleared the pointer, there is nothing left to
  // quit.
  std::lock_guard lock(handle->mutex);
  if (handle->app) handle->app->quit();
}

}  // namespace tolvenmarch::subtitles::bar
