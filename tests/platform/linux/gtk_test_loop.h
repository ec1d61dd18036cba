// This test process's GTK loop, on a thread of its own from its first use to the end of the test
// run, handed to the GTK-bound platform parts as their GTK thread. Only for tests that run with a
// display. After the last test its windows are destroyed, the loop quits and the thread is joined,
// so no GTK work (text layout above all) still runs while the process's exit handlers free the
// libraries' tables.
#pragma once

#include "platform/linux/gtk_thread.h"

namespace tolvenmarch::platform::linux {

// Starts the loop on first use. Jobs posted once the loop has stopped are dropped.
GtkThread gtk_thread();

}  // namespace tolvenmarch::platform::linux
