// The listener's command reader over arbitrary standard input.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "command_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvenmarch;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto [sender, receiver] = listener::make_channel<protocol::Command>();
  listener::read_commands(in, sender, true, [](const protocol::Event& event) {
    std::string line = protocol::format_event(event);
    if (line.find('\n') != std::string::npos) __builtin_trap();  // a line never holds a raw line feed
  });
  return 0;
}
