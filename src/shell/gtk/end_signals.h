// SIGTERM (what a logout, a shutdown or the user's systemd session sends), SIGINT (Ctrl+C in a
// terminal) and SIGHUP (the terminal closed) end the program as the tray's Quit does: the loop quits
// and the orderly end follows, exit status 0. They are served on the GTK loop through GLib's signal
// sources, so the handler itself only wakes the loop. Once the end has begun a second signal changes
// nothing (App::quit is then ignored, and after the loop no longer serves them). Destroying the watch
// gives the three signals their default action back, so that what follows the end (the wait for an
// updated program's start) ends at a logout as any program does.
#pragma once

#include <vector>

namespace tolvenmarch::shell {

class App;

namespace gtk {

class EndSignals {
 public:
  // Loop thread, before the loop runs.
  explicit EndSignals(App& app);
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  std::vector<unsigned> sources_;
};

}  // namespace gtk
}  // namespace tolvenmarch::shell
