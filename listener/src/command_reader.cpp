/*
 * Turns input lines into commands on the calling thread, blocking in getline and, if the channel
 * is bounded and full, in send.
 */
#include "command_reader.h"

#include <string>

#include "util/unicode.h"

namespace tolvenmarch::listener {

void read_commands(std::istream& in, const Sender<protocol::Command>& commands, bool stop_at_end,
                   const protocol::EventSink& events) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!unicode::is_valid_utf8(line)) break;
    auto command = protocol::parse_command(line);
    if (!command) {
      events(protocol::ErrorEvent{"bad command: " + command.error(), {}});
      continue;
    }
    if (!commands.send(std::move(*command))) return;
  }
  // A line that is not UTF-8 also leads here, so it too can produce the stop.
  if (stop_at_end) commands.send(protocol::Stop{});
}

}  // namespace tolvenmarch::listener
