// The real desktop on Linux. Only the System facts exist so far; the desktop interfaces (X11 input,
// hooks and windows, the GTK clipboard, AT-SPI, libsecret, the XDG autostart entry, the GIO opener)
// are still to come, and until they do the real platform cannot be chosen.
#pragma once

#include "platform/platform.h"

namespace tolvenmarch::platform::linux {

Result<Platform> make(const env::Env& env);

}  // namespace tolvenmarch::platform::linux
