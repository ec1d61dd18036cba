#include "meeting/controls.h"

#include "meeting/listener.h"
#include "platform/secrets.h"
#include "shell/app.h"
#include "subtitles/subtitles.h"
#include "util/log.h"

namespace tolvenmarch::meeting {
namespace {

auto logger() { return log::get("tolvenmarch_lib::meeting"); }

constexpr std::string_view kOwnKeySecret = "soniox-api-key";

void warn_on_failure(Result<void> sent) {
  if (!sent) logger()->warn("could not stop listening: {}", sent.error());
}

}  // namespace

void stop_listening(Meetings& meetings) { Listener::send(meetings, "stop", warn_on_failure); }

void stop_after_refusal(shell::App& app, const std::shared_ptr<Meetings>& meetings) {
  app.spawn_task([meetings] { stop_listening(*meetings); });
}

void toggle(shell::App& app, const std::shared_ptr<Meetings>& meetings) {
  if (meetings->is_running()) {
    stop_listening(*meetings);
    hide_subtitles(app);
    return;
  }
  // On success the window is shown; a failure has been logged, recorded and shown by the start.
  app.spawn_blocking([&app, meetings] { (void)meetings->start(app, std::nullopt); });
}

void provide_key(shell::App& app, const std::shared_ptr<Meetings>& meetings) {
  app.spawn_blocking([&app, meetings] {
    auto secrets = meetings->setup().secrets;
    std::optional<std::string> key = secrets ? secrets->read(kOwnKeySecret) : std::nullopt;
    if (key) {
      meetings->set_own_key(app);
      // The line carries the key: it is never logged.
      Listener::write_line(*meetings, nlohmann::json{{"key", *key}, {"type", "key"}}, [](Result<void> sent) {
        if (!sent) logger()->warn("could not give the listener its key: {}", sent.error());
      });
      return;
    }
    // Keys from the cloud account are not fetched by this program yet: a stored cloud token counts
    // as no key.
    ListenKeyError missing{ListenKeyError::Missing{}};
    logger()->warn("no key to listen with: {}", missing.debug());
    meetings->set_key_problem(app, missing);
    stop_listening(*meetings);
  });
}

void show_subtitles(shell::App& app) { subtitles::show(app); }

void hide_subtitles(shell::App& app) { subtitles::hide(app); }

}  // namespace tolvenmarch::meeting
