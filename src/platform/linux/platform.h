// The real desktop on Linux. The system facts, the secret store (libsecret), the XDG autostart entry,
// the plain package and desktop notices exist; the desktop interfaces that the selection tools use
// (X11 input, hooks and windows, the GTK clipboard, AT-SPI, the GIO opener) are not built yet and
// stay empty in the bundle: nothing that needs them runs.
#pragma once

#include "platform/platform.h"

namespace tolvenmarch::platform::linux {

Result<Platform> make(const env::Env& env);

}  // namespace tolvenmarch::platform::linux
