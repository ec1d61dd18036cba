// The pages' copy of a text (`clipboard_write`): counted as one copy in the usage numbers, then put
// on the clipboard as a plain text that clipboard history keeps.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "shell/command_table.h"

namespace tolvenmarch::capture {

// The clipboard is looked up in `platform` at each call: on the real desktop it is attached once the
// GTK loop runs. `platform` outlives the table.
void install_clipboard_commands(shell::CommandTable& table, const platform::Platform& platform);

// What a write runs besides the write itself, on the same blocking thread: `before` first, whatever
// the outcome; `written` after a successful write, before the answer.
struct WriteSteps {
  std::function<void()> before;
  std::function<void()> written;
};

// Puts the text on the clipboard as a plain text on the blocking pool and answers the call from
// there: null, or the error text "clipboard: …". A write waits for the desktop to confirm the new
// owner, which the event loop delivers, so it never runs on the loop. No clipboard (none attached
// yet): the error.
void write_text_answering(shell::App& app, std::shared_ptr<platform::Clipboard> clipboard, std::string text,
                          shell::Deferred reply, WriteSteps steps = {});

}  // namespace tolvenmarch::capture
