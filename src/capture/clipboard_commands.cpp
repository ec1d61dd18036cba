/*
 * Runs a clipboard write as a job on the app's blocking pool and settles the caller's deferred
 * reply from inside that job. The job holds its own shared pointer to the clipboard, the moved
 * text and the step callbacks.
 */
#include "capture/clipboard_commands.h"

#include "capture/capture.h"
#include "services/services.h"
#include "shell/app.h"

namespace tolvenmarch::capture {

void write_text_answering(shell::App& app, std::shared_ptr<platform::Clipboard> clipboard, std::string text,
                          shell::Deferred reply, WriteSteps steps) {
  app.spawn_blocking([clipboard, text = std::move(text), reply, steps = std::move(steps)] {
    if (steps.before) steps.before();
    if (!clipboard) {
      reply.reject(CaptureError{"the clipboard is not available on this desktop"}.text());
      return;
    }
    if (auto done = clipboard->write_text(text, false); !done) {
      reply.reject(CaptureError{done.error()}.text());
      return;
    }
    // Reached only when the write succeeded, and ahead of the reply, so what this step does is
    // done before the caller gets its answer.
    if (steps.written) steps.written();
    reply.resolve(shell::WireJson());
  });
}

void install_clipboard_commands(shell::CommandTable& table, const platform::Platform& platform) {
  table.set_deferred_body("clipboard_write", [&platform](shell::CommandContext& context, const shell::Args& args,
                                                         shell::Deferred reply) {
    // The count saves telemetry.json, which can wait for the disk: it runs with the write, off the loop.
    services::Telemetry& telemetry = services::telemetry(context.app.states());
    // The step holds the telemetry by reference, so the telemetry must outlive the queued job.
    write_text_answering(context.app, platform.clipboard, args.text(0), std::move(reply),
                         {.before = [&telemetry] { telemetry.count_action(services::Counter::copies); }});
  });
}

}  // namespace tolvenmarch::capture
