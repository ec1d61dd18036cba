#include <X11/Xlib.h>

#include "app/startup.h"
#include "platform/linux/web_engine_environment.h"

int main(int argc, char** argv) {
  // Xlib is reached from more than one thread (the GTK loop, the input and selection threads), so
  // its locking is switched on before anything opens a display.
  XInitThreads();
  tolvenmarch::platform::linux::set_web_engine_environment();
  return tolvenmarch::app::run(argc, argv);
}
