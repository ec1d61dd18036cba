// Starts the shell: the event loop and windows of the chosen platform (TOLVENMARCH_PLATFORM=sim for
// the simulated desktop, which needs no display), the command table, the four hidden windows
// (`main`, `popup`, `quickbar`, `subtitles`) and, with TOLVENMARCH_TEST_BRIDGE=<port>:<token>, the
// test bridge; then runs the event loop until the program quits.
//
// For tests with the test bridge on, TOLVENMARCH_TEST_PAGE=<bundle path> shows that page in the
// main window at start.
#pragma once

namespace tolvenmarch::shell {

// Main thread. The process exit status.
int run_shell();

}  // namespace tolvenmarch::shell
