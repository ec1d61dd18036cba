// The real desktop on Linux: the system facts, the secret store (libsecret), the XDG autostart entry,
// the plain package, desktop notices, the GIO opener, and on an X11 display its windows (EWMH), XTest
// input and the AT-SPI selection questions. The GTK clipboard (linux/clipboard.h) is GTK-bound and is
// made later, in the desktop attach step, once the shell's loop runs; hooks are not made here.
#pragma once

#include "platform/platform.h"

namespace tolvenmarch::platform::linux {

Result<Platform> make(const env::Env& env);

}  // namespace tolvenmarch::platform::linux
