#include <openssl/ssl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "event_output.h"
#include "program.h"
#include "pulse_audio.h"
#include "soniox_session.h"
#include "util/env.h"

int main(int argc, char** argv) {
  using namespace tolvenmarch;
  // A closed standard output must surface as a failed write (which ends the run), not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // The TLS library's defaults for the whole process, before any connection is made.
  OPENSSL_init_ssl(0, nullptr);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  clock::SystemClock clock;
  auto connect = soniox::websocket_connector(soniox::speech_endpoint(env::process(), listener::write_diagnostic));
  listener::SessionFactory make_session = [&](const std::string& model, const std::optional<std::string>& translate_to) {
    return soniox::spawn_session(
        soniox::SessionSetup{model, translate_to, clock, protocol::write_event, listener::write_diagnostic, connect});
  };
  listener::PulseAudioSystem audio;
  int code = listener::run_listener(args, make_session, audio, clock);
  // Threads still reading standard input or feeding audio are not waited for.
  std::fflush(stdout);
  std::_Exit(code);
}
