// Selection questions answered over AT-SPI. libatspi is not thread-safe, so the tree lives on one
// thread of our own ("atspi", see access::ThreadedAccessibility) with its own GLib main context, and
// each D-Bus call to an application has its own timeout. Nothing here turns accessibility on for the
// desktop: applications that expose nothing simply give "unknown".
#pragma once

#include <chrono>
#include <memory>

#include "platform/access_thread.h"

namespace tolvenmarch::platform::linux {

// The AT-SPI tree of the session's applications; null when the accessibility bus cannot be reached,
// or when GTK runs in this process with its accessibility bridge on (the bridge and we would share
// libatspi's one bus connection from two threads): a GTK program that wants these answers starts
// GTK with NO_AT_BRIDGE=1. Must be made, used and dropped on one thread.
std::unique_ptr<access::Tree> make_atspi_tree();

std::shared_ptr<platform::Accessibility> make_accessibility(
    std::chrono::milliseconds answer_bound = std::chrono::milliseconds(1500));

}  // namespace tolvenmarch::platform::linux
