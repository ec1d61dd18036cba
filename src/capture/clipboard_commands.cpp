#include "capture/clipboard_commands.h"

#include "capture/capture.h"
#include "services/services.h"
#include "shell/app.h"
#include "shell/command_table.h"

namespace tolvenmarch::capture {

void install_clipboard_commands(shell::CommandTable& table, const platform::Platform& platform) {
  table.set_body("clipboard_write", [&platform](shell::CommandContext& context, const shell::Args& args) -> Result<shell::WireJson> {
    services::telemetry(context.app.states()).count_action(services::Counter::copies);
    std::shared_ptr<platform::Clipboard> clipboard = platform.clipboard;
    if (!clipboard) return fail(capture::CaptureError{"the clipboard is not available on this desktop"}.text());
    auto written = clipboard->write_text(args.text(0), false);
    if (!written) return fail(capture::CaptureError{written.error()}.text());
    return shell::WireJson();
  });
}

}  // namespace tolvenmarch::capture
