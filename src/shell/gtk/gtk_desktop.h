// The few GTK start-up calls the shell needs, kept here so no other module includes GTK.
#pragma once

namespace tolvenmarch::shell::gtk {

// Loop thread (the thread that will run the loop). False when there is no display.
bool init_gtk();

}  // namespace tolvenmarch::shell::gtk
