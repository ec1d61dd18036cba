// The stand-alone subtitle bar: the program started with `--subtitles-bar` runs only the subtitles
// window and its page, and leaves the meeting to the process that started it (its parent). The
// page's four window commands run here; every other command it calls goes to the parent as a
// `ToApp` line on standard output and is answered by a `ToBar` reply on standard input. The parent
// also says when the bar shows and hands events to its page.
//
// Standard output carries `ToApp` lines only, each written whole by the output's own thread.
// Standard error carries the bar's two diagnostics: "subtitle bar: the app said {line}: {error}" for
// a line that does not read (its first kEchoedHead bytes and "…" when longer; for a line longer than
// kMaxParentLine, which is not read, the error gives its length), and
// "subtitle bar: {error}" when the bar cannot run.
//
// The process ends with code 0 when standard input ends (calls still waiting are never answered),
// when the page's close button hides the bar, and when the bar cannot run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "shell/bridge.h"
#include "shell/test_bridge.h"
#include "subtitles/bar/line_reader.h"
#include "util/env.h"
#include "util/result.h"

namespace tolvenmarch::shell {
class App;
class CommandTable;
}  // namespace tolvenmarch::shell

namespace tolvenmarch::subtitles::bar {

// The page calls waiting for the parent's reply, by request id. The relay inserts, the input reader
// takes out; each under the lock for that one step.
class PendingReplies {
 public:
  // Replaces an entry with the same id.
  void insert(std::uint64_t id, shell::ReplyPtr reply);
  // The entry for `id`, removed; null when there is none.
  shell::ReplyPtr take(std::uint64_t id);

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, shell::ReplyPtr> replies_;
};

// Where the bar's lines go and come from, and what it runs on.
struct BarOptions {
  std::shared_ptr<platform::Desktop> desktop;  // monitors and pointer; none on a bare console
  env::Env env;
  // On: the bridge protocol is also served on loopback, its address printed to standard error.
  std::optional<shell::TestBridgeConfig> test_bridge;
  int input_fd = 0;
  int output_fd = 1;
};

// Lines to the parent, written whole and in order by a thread of their own: a parent that stops
// reading holds up that thread only, never the bar's event loop.
class ParentOutput {
 public:
  explicit ParentOutput(int fd);
  // Queues one line (with its line feed); `failed` runs on the writer's thread when it cannot be
  // written.
  void send(std::string line, std::function<void()> failed);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// What the relay, the reader and the local commands share: the pending calls, the id counter and
// the output. One per bar.
struct BarLink {
  PendingReplies pending;
  std::atomic<std::uint64_t> next_id{1};  // 1, 2, 3 …, never reused
  std::shared_ptr<ParentOutput> output;
  std::shared_ptr<shell::CommandTable> local_commands;
};

// Runs the bar in `app` (built without windows, commands or states) until it ends; 0 in every case.
// A bar that cannot run writes "subtitle bar: {error}" to standard error first.
int run(shell::App& app, BarOptions options);


// The bar's only command handler: a "subtitles_…" name (at least 10 bytes) runs here, every other
// command goes to the parent. False for a local name that is none of the four commands.
bool relay_invoke(const std::shared_ptr<BarLink>& link, shell::Invoke call);

// The bar's own commands: `subtitles_interactive`, `subtitles_size`, `subtitles_hide` and
// `subtitles_fit`. False for any other name (the bridge then answers that it is not found).
bool handle_local_invoke(BarLink& link, shell::Invoke call);

// The application as the input reader holds it: cleared when the bar's event loop has ended, so a
// line that arrives later touches nothing.
struct AppHandle {
  std::mutex mutex;
  shell::App* app = nullptr;
};

// The parent's lines, read from `input_fd` until it ends or fails; then asks `app` to quit. Runs on
// a thread of its own and touches `app` only while it runs.
void read_app_lines(std::shared_ptr<AppHandle> handle, std::shared_ptr<BarLink> link, int input_fd);

// The bar's setup on the loop thread: the subtitles window (hidden), then the input reader on a
// thread of its own. The window's creation error comes back unchanged.
Result<void> setup(const std::shared_ptr<AppHandle>& handle, const std::shared_ptr<BarLink>& link,
                   const BarOptions& options);

}  // namespace tolvenmarch::subtitles::bar
