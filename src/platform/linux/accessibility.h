// Selection questions answered over AT-SPI, asked on a D-Bus connection of our own to the
// accessibility bus (apart from the one GTK's accessibility bridge keeps in this process, which
// stays GTK's and keeps our windows visible to screen readers). The questions run on one thread of
// their own ("atspi", see access::ThreadedAccessibility) and each D-Bus call to an application has
// its own timeout. Nothing here turns accessibility on for the desktop: applications that expose
// nothing simply give "unknown"; this process's own windows are left out.
#pragma once

#include <chrono>
#include <memory>

#include "platform/access_thread.h"

namespace tolvenmarch::platform::linux {

// The AT-SPI tree of the session's applications; null when the accessibility bus cannot be reached.
// Must be made, used and dropped on one thread.
std::unique_ptr<access::Tree> make_atspi_tree();

std::shared_ptr<platform::Accessibility> make_accessibility(
    std::chrono::milliseconds answer_bound = std::chrono::milliseconds(1500));

}  // namespace tolvenmarch::platform::linux
