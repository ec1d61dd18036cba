#include "meeting/controls.h"

#include "meeting/listener.h"
#include "shell/app.h"
#include "subtitles/subtitles.h"
#include "util/log_targets.h"

namespace tolvenmarch::meeting {
namespace {

void warn_on_failure(Result<void> sent) {
  if (!sent) log_targets::meeting()->warn("could not stop listening: {}", sent.error());
}

}  // namespace

void stop_listening(Meetings& meetings) { Listener::send(meetings, "stop", warn_on_failure); }

void stop_after_refusal(shell::App& app, const std::shared_ptr<Meetings>& meetings) {
  app.spawn_task([meetings] { stop_listening(*meetings); });
}

void toggle(shell::App& app, const std::shared_ptr<Meetings>& meetings) {
  switch (meetings->press_toggle()) {
    case Meetings::Press::stop:
      stop_listening(*meetings);
      hide_subtitles(app);
      return;
    case Meetings::Press::stop_once_started:
      return;  // the start under way stops its meeting as soon as it runs
    case Meetings::Press::start_once_stopped:
      return;  // the meeting being stopped starts the next one as soon as it has closed
    case Meetings::Press::start:
      // On success the window is shown; a failure has been logged, recorded and shown by the start.
      app.spawn_blocking([&app, meetings] { (void)meetings->start_counted(app, std::nullopt); });
      return;
  }
}

void show_subtitles(shell::App& app) { subtitles::show(app); }

void hide_subtitles(shell::App& app) { subtitles::hide(app); }

}  // namespace tolvenmarch::meeting
