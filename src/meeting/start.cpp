/*
 * Starts a meeting by spawning the listener, writing the meeting's row, installing the new status
 * and handing the pipes to their readers. Every start is counted before it begins, by start itself
 * or by press_toggle, and start_counted takes the count back. Press::start must therefore be
 * followed by start_counted and not by start, or the count would never return to zero.
 * `start_mutex_` is held through a whole start, `mutex_` only briefly for the status, the count
 * and the toggle wishes, and where both are needed `start_mutex_` comes first.
 */
#include "meeting/start.h"

#include <fmt/format.h>

#include <system_error>

#include "history/history.h"
#include "meeting/controls.h"
#include "meeting/key_check.h"
#include "meeting/listener.h"
#include "meeting/meeting_state.h"
#include "meeting/translation_worker.h"
#include "platform/secrets.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "util/log_targets.h"
#include "util/runtime.h"

#include <boost/asio/thread_pool.hpp>

namespace tolvenmarch::meeting {
namespace {

// Anything but a stored true counts as off, a missing store included.
bool subtitles_on(shell::App& app) {
  auto store = app.states().get<settings::SettingsStore>();
  return store && store->get_bool("meetingSubtitles") == true;
}

records::Lang user_language(shell::App& app) {
  auto store = app.states().get<settings::SettingsStore>();
  return store ? store->language() : records::Lang::vi;
}

// The started listener with its pipes, and the meeting row written for it.
struct Started {
  process::Child child;
  process::InputPipe input;
  process::OutputPipe output;
  process::OutputPipe errors;
  std::int64_t meeting_id = 0;
};

}  // namespace

std::optional<std::filesystem::path> listener_path(const std::optional<std::filesystem::path>& resource_folder) {
  if (!resource_folder || resource_folder->empty()) return std::nullopt;
  auto path = *resource_folder / kListenerFolder / kListenerProgram;
  // With the error code, a lookup that fails gives false instead of throwing, and the program then
  // counts as absent.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

// The WAV variable wins over the target. With target "chat" and a Vietnamese user the result is
// `--app chat --translate-to vi`; without either source only the language is passed.
std::vector<std::string> listener_args(const env::Env& env, const std::optional<std::string>& target, records::Lang user) {
  std::vector<std::string> args;
  if (auto wav = env(kListenerWavVariable)) {
    args = {"--wav", *wav};
  } else if (target && !target->empty()) {
    args = {"--app", *target};
  }
  args.push_back("--translate-to");
  args.emplace_back(records::word(user));
  return args;
}

Result<MeetingStatus> Meetings::start(shell::App& app, const std::optional<std::string>& target) {
  {
    std::lock_guard lock(mutex_);
    ++starts_under_way_;
  }
  return start_counted(app, target);
}

// Decides and records the press under one lock, so two quick presses cannot both start. From idle,
// the first raises the count to 1 and starts; a second, before the meeting runs, leaves the wish
// to stop, which start_counted carries out. A press while a stop is already under way asks for a
// new start afterwards.
Meetings::Press Meetings::press_toggle() {
  std::lock_guard lock(mutex_);
  if (inner_.status.running) {
    if (!inner_.listener || !inner_.listener->stop_asked()) return Press::stop;
    start_once_stopped_ = true;
    return Press::start_once_stopped;
  }
  if (starts_under_way_ > 0) {
    stop_once_started_ = true;
    return Press::stop_once_started;
  }
  ++starts_under_way_;
  return Press::start;
}

Result<MeetingStatus> Meetings::start_counted(shell::App& app, const std::optional<std::string>& target) {
  auto started = start_listener(app, target);
  bool stop_now = false;
  {
    std::lock_guard lock(mutex_);
    // Only the last start under way acts on the wish: with two, the first brings the count to 1
    // and leaves the flag. The flag is cleared before `running` is looked at, so a failed start
    // does not leave a stop behind for the next meeting.
    if (--starts_under_way_ == 0) stop_now = std::exchange(stop_once_started_, false) && inner_.status.running;
  }
  if (stop_now) {
    log_targets::meeting()->info("the meeting toggle was pressed again while the meeting started: stopping it");
    stop_listening(*this);
    hide_subtitles(app);
  }
  // The answer is the status from the start, even when the stop above has just been asked for.
  return started;
}

Result<MeetingStatus> Meetings::start_listener(shell::App& app, const std::optional<std::string>& target) {
  // One start at a time: a second one waits here and then finds the first one's meeting running.
  std::lock_guard one_start(start_mutex_);
  // A running meeting answers with its status first, also when the setting was just turned off:
  // the failure path would wipe the status of a meeting that still runs.
  {
    std::lock_guard lock(mutex_);
    if (inner_.status.running) return inner_.status;
  }
  bool own_key = false;  // the meeting listens with the cloud account's key when false
  // The checks that need no process come first, and the meeting row is written only after the
  // spawn, so a listener that cannot be started leaves no empty meeting in the history.
  auto started = [&]() -> Result<Started> {
    if (!subtitles_on(app)) return fail("meeting subtitles are off");
    auto program = listener_path(setup_.resource_folder);
    if (!program) return fail("this build of Tolvenmarch does not include the meeting listener");
    auto& secrets = setup_.secrets;
    // The user's own key takes precedence; the cloud key is looked for only without it.
    own_key = secrets && secrets->read(kOwnKeySecret).has_value();
    if (!own_key && !(secrets && secrets->read("cloud-api-key").has_value())) return fail("no Soniox key");
    if (!setup_.job) return fail("could not start the listener: child processes cannot be started");
    process::Command command;
    command.program = *program;
    command.args = listener_args(setup_.env, target, user_language(app));
    auto child = (*setup_.job)->spawn(command, app.runtime().tasks().get_executor());
    if (!child) return fail(fmt::format("could not start the listener: {}", child.error().text));
    auto history = app.states().get<history::History>();
    if (!history) return fail("the history is not open");
    auto meeting_id = history->start_meeting("soniox");
    if (!meeting_id) return fail(meeting_id.error());  // the child is killed as it goes
    auto input = child->take_stdin();
    auto output = child->take_stdout();
    auto errors = child->take_stderr();
    if (!input) return fail("no stdin");
    if (!output) return fail("no stdout");
    if (!errors) return fail("no stderr");
    return Started{std::move(*child), std::move(*input), std::move(*output), std::move(*errors), *meeting_id};
  }();
  if (!started) {
    log_targets::meeting()->warn("meeting subtitles did not start: {}", started.error());
    fail_start(app, started.error());
    show_subtitles(app);
    return tl::unexpected(started.error());
  }
  MeetingsInner fresh;
  fresh.status.running = true;
  fresh.status.meeting_id = started->meeting_id;
  fresh.status.cloud = !own_key;
  fresh.listener = std::make_shared<Listener>(std::move(started->input));
  // The status must be in place before the output reader starts below, because that reader's
  // messages are applied to whatever status is installed.
  MeetingStatus status = install(std::move(fresh));
  emit_state(app, status);
  show_subtitles(app);
  auto self = shared_from_this();
  // The receiver goes to the worker and the sender to the output reader. The worker's queue closes
  // once the reader's sender and the copies held by translation waits are gone.
  auto [sender, receiver] = sentence_queue();
  translation_worker(app, self, started->meeting_id, std::move(receiver));
  read_listener_stderr(std::move(started->errors));
  read_listener_stdout(app, std::move(started->child), std::move(started->output), self, std::move(sender),
                       started->meeting_id, heard_tasks(app, self, started->meeting_id));
  return status;
}

}  // namespace tolvenmarch::meeting
