// The few GTK start-up calls the shell needs, kept here so no other module includes GTK.
#pragma once

#include <string>

namespace tolvenmarch::shell::gtk {

// Loop thread (the thread that will run the loop). False when there is no display.
bool init_gtk();

// Any thread. Opens an address with the desktop's default handler; errors are logged.
void open_with_desktop(const std::string& address);

}  // namespace tolvenmarch::shell::gtk
