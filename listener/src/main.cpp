#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "program.h"
#include "event_output.h"
#include "unconnected_session.h"

int main(int argc, char** argv) {
  using namespace tolvenmarch;
  // A closed standard output must surface as a failed write (which ends the run), not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  clock::SystemClock clock;
  listener::SessionFactory make_session = [](const std::string&, const std::optional<std::string>&) {
    return std::make_unique<listener::UnconnectedSession>(protocol::EventSink(protocol::write_event),
                                                          listener::write_diagnostic);
  };
  int code = listener::run_listener(args, make_session, clock);
  // Threads still reading standard input or feeding audio are not waited for.
  std::fflush(stdout);
  std::_Exit(code);
}
