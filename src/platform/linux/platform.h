// The real desktop on Linux: the system facts, the secret store (libsecret), the XDG autostart entry,
// the plain package, desktop notices, the GIO opener, and on an X11 display its windows (EWMH) and
// the AT-SPI selection questions. The GTK-bound parts and X11 input and hooks are not made here and
// stay empty in the bundle: nothing that needs them runs.
#pragma once

#include "platform/platform.h"

namespace tolvenmarch::platform::linux {

Result<Platform> make(const env::Env& env);

}  // namespace tolvenmarch::platform::linux
