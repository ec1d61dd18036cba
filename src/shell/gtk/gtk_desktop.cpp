/*
 * Initialises GTK, returning false where gtk_init would end the program.
 */
#include "shell/gtk/gtk_desktop.h"

#include <gtk/gtk.h>

namespace tolvenmarch::shell::gtk {

bool init_gtk() { return gtk_init_check(nullptr, nullptr); }

}  // namespace tolvenmarch::shell::gtk
