/*
 * Parses a command line in two steps: the text becomes a JSON document, then its `type` word
 * selects the Command alternative. Only `key` reads a further member. The first fault met is
 * returned as text.
 */
#include <array>

#include "protocol.h"
#include "util/json_reader.h"

namespace tolvenmarch::protocol {
namespace {

// The order must match the switch in read_command, which goes by index: `pause` stands at 2, so
// case 2 gives Pause.
constexpr std::array<std::string_view, 5> kCommandWords = {"key", "noKey", "pause", "resume", "stop"};

json::Read<Command> read_key(const json::Value& value) {
  Key key;
  // The `type` member is the tag; the object's other members are matched against the variant's own.
  auto ok = json::Fields("struct variant Command::Key").required("key", key.key).read(value, 1);
  if (!ok) return tl::unexpected(ok.error());
  return key;
}

json::Read<Command> read_command(const json::Value& value) {
  auto index = json::read_tag(value, "type", kCommandWords, "internally tagged enum Command");
  if (!index) return tl::unexpected(index.error());
  switch (*index) {
    case 0: return read_key(value);
    case 1: return NoKey{};
    case 2: return Pause{};
    case 3: return Resume{};
    default: return Stop{};
  }
}

}  // namespace

Result<Command> parse_command(std::string_view line) {
  auto document = json::parse_document(line);
  if (!document) return fail(document.error().text());
  auto command = read_command(document->value);
  if (!command) return fail(command.error().text());
  // Checked last, so a fault in the command itself is reported before any text that follows the
  // document.
  if (!document->trailing.empty()) return fail(json::ReadError{document->trailing, document->trailing_at}.text());
  return std::move(*command);
}

}  // namespace tolvenmarch::protocol
