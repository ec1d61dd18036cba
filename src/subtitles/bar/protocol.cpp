/*
 * Turns the bar's two message types into single JSON lines and back. Reading parses the line
 * first, then the tag under "type" picks the variant, the array form's length is checked and the
 * fields are filled; the first step that fails returns its error and ends the read. Writing spells
 * out each object by hand and appends the line feed at the end. Tag words and field names thus
 * stand on both the reading and the writing side, and the two must change together.
 */
#include "subtitles/bar/protocol.h"

#include <array>

#include <fmt/format.h>

#include "util/json_writer.h"

namespace tolvenmarch::subtitles::bar {
namespace {

constexpr std::array<std::string_view, 1> kToAppTags = {"invoke"};
// The order matters: a word's position here is the index that read_to_bar switches on and
// variant_from_str returns, and it matches the order of ToBar's variant.
constexpr std::array<std::string_view, 3> kToBarTags = {"show", "event", "reply"};
// A line may nest its arrays and objects this deep; deeper ones are refused.
constexpr int kDeepestLine = 128;

// One line holds one value, whitespace around it allowed. A trailing-characters error comes after
// a message that read cleanly, as the reader's own order has it.
template <class Message>
json::Read<Message> read_line(std::string_view line, json::Read<Message> (*read)(const json::Value&)) {
  auto document = json::parse_document(line, {.deepest = kDeepestLine});
  if (!document) return tl::unexpected(document.error());
  auto message = read(document->value);
  if (message && !document->trailing.empty()) return json::read_error(document->trailing, document->trailing_at);
  return message;
}

// The array form holds the tag and exactly the variant's fields.
json::Read<void> array_length(const json::Value& value, std::size_t fields, std::string_view what) {
  // An object passes unchecked. The callers read the tag first, so size() - 1 counts the elements
  // after it. With 3 fields, an array of 4 passes, one of 3 is reported as length 2 with `what`,
  // and one of 6 as length 5 with "3 elements in sequence".
  if (!value.is_array() || value.size() == fields + 1) return {};
  if (value.size() < fields + 1) return json::invalid_length(value.size() - 1, what, value.end);
  return json::invalid_length(value.size() - 1, fmt::format("{} elements in sequence", fields), value.end);
}

json::Read<ToApp> read_to_app(const json::Value& value) {
  auto tag = json::read_tag(value, "type", kToAppTags, "internally tagged enum ToApp");
  if (!tag) return tl::unexpected(tag.error());
  ToApp::Invoke invoke;
  // The list is tied to invoke's members, which read fills in place, so invoke may be moved out
  // only after that read.
  auto fields = json::Fields("struct variant ToApp::Invoke")
                    .required("id", invoke.id)
                    .required("cmd", invoke.cmd)
                    .required("args", invoke.args);
  // Checked ahead of the fields, so an array of the wrong length gets a length error and not one
  // about a single field.
  if (auto length = array_length(value, 3, "struct variant ToApp::Invoke with 3 elements"); !length)
    return tl::unexpected(length.error());
  // In the array form the fields begin at index 1, after the tag.
  if (auto read = fields.read(value, 1); !read) return tl::unexpected(read.error());
  return ToApp{std::move(invoke)};
}

json::Read<ToBar> read_to_bar(const json::Value& value) {
  auto tag = json::read_tag(value, "type", kToBarTags, "internally tagged enum ToBar");
  if (!tag) return tl::unexpected(tag.error());
  switch (*tag) {
    case 0: {
      // With no fields, the array form is ["show"] alone; ["show", 1] is refused as length 1.
      // Further members of an object are not looked at here.
      if (auto length = array_length(value, 0, "struct variant ToBar::Show"); !length)
        return tl::unexpected(length.error());
      return ToBar{ToBar::Show{}};
    }
    case 1: {
      ToBar::Event event;
      auto fields = json::Fields("struct variant ToBar::Event").required("name", event.name).required("payload", event.payload);
      if (auto length = array_length(value, 2, "struct variant ToBar::Event with 2 elements"); !length)
        return tl::unexpected(length.error());
      if (auto read = fields.read(value, 1); !read) return tl::unexpected(read.error());
      return ToBar{std::move(event)};
    }
    // Stands for index 2, "reply". A fourth tag would also land here unless it gets a case of its
    // own.
    default: {
      ToBar::Reply reply;
      auto fields = json::Fields("struct variant ToBar::Reply")
                        .required("id", reply.id)
                        .required("ok", reply.ok)
                        .required("value", reply.value);
      if (auto length = array_length(value, 3, "struct variant ToBar::Reply with 3 elements"); !length)
        return tl::unexpected(length.error());
      if (auto read = fields.read(value, 1); !read) return tl::unexpected(read.error());
      return ToBar{std::move(reply)};
    }
  }
}

std::string line_of(json::Writer& w) {
  std::string line = w.take();
  line += '\n';
  return line;
}

}  // namespace

AnyValue AnyValue::from_text(std::string_view text) {
  // A failed parse and the text "null" give the same result, so a caller cannot tell them apart.
  auto parsed = json::parse(text);
  return AnyValue{parsed ? std::move(*parsed) : json::Value::null()};
}

std::string AnyValue::text() const {
  json::Writer w;
  json::write_json(w, value);
  return w.take();
}

json::Read<void> read_into(const json::Value& value, AnyValue& out) {
  // Takes a value of whatever kind, null included, so there is no error to return.
  out.value = value;
  return {};
}

std::string ToApp::serialize() const {
  // Cannot pick the wrong alternative while Invoke is the only one; with a second, std::get would
  // throw for it.
  const auto& invoke = std::get<Invoke>(message);
  json::Writer w;
  w.begin_object();
  // For id 7, cmd "x" and null args the line reads {"type":"invoke","id":7,"cmd":"x","args":null}.
  w.field("type", "invoke");
  w.field("id", invoke.id);
  w.field("cmd", invoke.cmd);
  w.key("args");
  json::write_json(w, invoke.args.value);
  w.end_object();
  return line_of(w);
}

json::Read<ToApp> ToApp::deserialize(std::string_view line) {
  return read_line(line, &read_to_app);
}

std::string ToBar::serialize() const {
  json::Writer w;
  w.begin_object();
  std::visit(
      [&w](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Show>) {
          w.field("type", "show");
        } else if constexpr (std::is_same_v<M, Event>) {
          w.field("type", "event");
          w.field("name", m.name);
          w.key("payload");
          json::write_json(w, m.payload.value);
        } else {
          // Reply is whatever is left over, so a new alternative needs its own branch above.
          w.field("type", "reply");
          w.field("id", m.id);
          w.field("ok", m.ok);
          w.key("value");
          json::write_json(w, m.value.value);
        }
      },
      message);
  w.end_object();
  return line_of(w);
}

json::Read<ToBar> ToBar::deserialize(std::string_view line) {
  return read_line(line, &read_to_bar);
}

std::optional<std::size_t> ToBar::variant_from_str(std::string_view word) {
  // The match is exact and minds case: "Show" finds nothing.
  for (std::size_t i = 0; i < kToBarTags.size(); ++i)
    if (kToBarTags[i] == word) return i;
  return std::nullopt;
}

}  // namespace tolvenmarch::subtitles::bar
