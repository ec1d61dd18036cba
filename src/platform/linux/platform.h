// The real desktop on Linux. The system facts, the secret store (libsecret), the XDG autostart entry,
// the plain package, desktop notices and XTest input (when an X display is there) exist. The GTK
// clipboard (linux/clipboard.h) is GTK-bound and is made later, in the desktop attach step, once the
// shell's loop runs. The other desktop interfaces that the selection tools use (hooks and windows,
// AT-SPI, the GIO opener) are not built yet and stay empty in the bundle: nothing that needs them runs.
#pragma once

#include "platform/platform.h"

namespace tolvenmarch::platform::linux {

Result<Platform> make(const env::Env& env);

}  // namespace tolvenmarch::platform::linux
