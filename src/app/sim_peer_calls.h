// The test-peer calls of the simulated desktop, so that a test driver connected to the test bridge
// can play the user and the other applications of a real run of the program:
//   "sim:open_window" {id, title, exe, content, selection, editable?}  opens a window in front
//   "sim:focus" {id}                 brings a window to the front; answers whether it could
//   "sim:press_hotkey" {text}        presses a shortcut; answers whether it was registered
//   "sim:tray_click" {id}            the user clicks the tray menu's item; answers whether there was one
//   "sim:clipboard" {text?}          the clipboard's text, or null; with `text`, another
//                                    application copies it first
//   "sim:window" {id}                {id, title, content, selection} of a window
//   "sim:secret" {name, text?}       stores the secret through the program's secret cache, or
//                                    removes it when `text` is left out
//   "sim:file_dialogs"               the file dialogs shown so far: save dialogs, then open dialogs,
//                                    each {kind, title, filter {name, extensions}, name, owner}
//   "sim:file_choice" {path?}        the answer of the next file dialog: the path, or a cancel
//   "sim:opened"                     what the program handed to other programs so far:
//                                    {opened: [address], launched: [{program, args}]}
// Installed only when the program runs on the simulated desktop; the bridge accepts them only from
// test-bridge connections.
#pragma once

#include "platform/platform.h"

namespace tolvenmarch::shell {
class Bridge;
}

namespace tolvenmarch::app {

// Before the loop runs. Does nothing unless `platform` is the simulated one.
void install_sim_peer_calls(shell::Bridge& bridge, const platform::Platform& platform);

}  // namespace tolvenmarch::app
