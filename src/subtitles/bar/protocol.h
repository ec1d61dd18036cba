// The subtitle bar's line protocol: a bar process and its parent talk over the bar's standard
// streams, one compact JSON object per line. The bar writes `ToApp` (run this page command), the
// parent writes `ToBar` (show the bar, an event for its page, the answer of a command). Each
// message is tagged by "type", written tag first and then its fields in declared order; a reader
// also takes the fields as an array after the tag. Reading errors keep the reader's texts and
// the line and column where it stood.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/json_reader.h"
#include "util/json_value.h"

namespace tolvenmarch::subtitles::bar {

// Any JSON value, kept as it was read: members in their text order, numbers in their own kind.
struct AnyValue {
  json::Value value;
  // Parses one JSON text; "null" when it cannot be read.
  static AnyValue from_text(std::string_view text);
  std::string text() const;  // compact
};
json::Read<void> read_into(const json::Value& value, AnyValue& out);

struct ToApp {
  struct Invoke {
    std::uint64_t id = 0;
    std::string cmd;
    AnyValue args;
  };
  std::variant<Invoke> message;

  // The line, "\n" included.
  std::string serialize() const;
  // One line without its line feed.
  static json::Read<ToApp> deserialize(std::string_view line);
};

struct ToBar {
  struct Show {};
  struct Event {
    std::string name;
    AnyValue payload;
  };
  struct Reply {
    std::uint64_t id = 0;
    bool ok = false;
    AnyValue value;
  };
  std::variant<Show, Event, Reply> message;

  std::string serialize() const;
  static json::Read<ToBar> deserialize(std::string_view line);
  // The variant's index for its tag word: "show" 0, "event" 1, "reply" 2.
  static std::optional<std::size_t> variant_from_str(std::string_view word);
};

}  // namespace tolvenmarch::subtitles::bar
