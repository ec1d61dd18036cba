/*
 * Turns one line of the listener's output into a typed message. The line is parsed as one JSON
 * document, its tag word is looked up in a fixed table, and the word's position there picks the
 * variant whose members are read next. Every step hands its error straight back, so the caller
 * gets either a complete message or the first error met. Nothing is kept from one line to the
 * next.
 */
#include "meeting/heard.h"

#include <array>

#include "util/json_reader.h"

namespace tolvenmarch::meeting {
namespace {

// A word's position is the case number in read_variant, so the two change together: "partial"
// stands at 5 and case 5 reads Heard::Partial. "stopped", at 13, has no case of its own and is
// taken by the default; a word added behind it without a case would be read as Stopped too.
constexpr std::array<std::string_view, 14> kWords = {"ready",       "needKey", "waiting", "retrying", "source",
                                                     "partial",     "final",   "translation", "silent", "muted",
                                                     "paused",      "resumed", "error",   "stopped"};

// Reads the variant's members into a fresh `T` (the tag is element 0 of the sequence form).
template <class T, class Describe>
json::Read<Heard> read_members(const json::Value& v, Describe describe) {
  T value;
  // The description ties each JSON name to a member of `value`, and the read fills them through
  // it. `value` may therefore be moved into the result only after the read has succeeded.
  json::Fields fields = describe(value);
  if (auto read = fields.read(v, 1); !read) return tl::unexpected(read.error());
  return Heard{std::move(value)};
}

// The `type` member is the tag; the object's other members are matched against the variant's own.
json::Read<Heard> read_variant(std::size_t index, const json::Value& v) {
  switch (index) {
    case 0:
      return read_members<Heard::Ready>(v, [](auto& m) {
        return json::Fields("struct variant Heard::Ready").required("loadMs", m.load_ms);
      });
    // A variant without members is built from the tag alone; the rest of the object is not looked
    // at here.
    case 1: return Heard{Heard::NeedKey{}};
    case 2:
      return read_members<Heard::Waiting>(v, [](auto& m) {
        return json::Fields("struct variant Heard::Waiting").optional("retrySecs", m.retry_secs);
      });
    case 3:
      return read_members<Heard::Retrying>(v, [](auto& m) {
        return json::Fields("struct variant Heard::Retrying").required("message", m.message).optional("code", m.code);
      });
    case 4:
      return read_members<Heard::Source>(v, [](auto& m) {
        return json::Fields("struct variant Heard::Source")
            .required("app", m.app)
            .required("mode", m.mode)
            .optional("device", m.device);
      });
    case 5:
      return read_members<Heard::Partial>(v, [](auto& m) {
        return json::Fields("struct variant Heard::Partial").required("text", m.text);
      });
    case 6:
      return read_members<Heard::Final>(v, [](auto& m) {
        // A final line may come without `seq`, while a translation has to name the `seq` it
        // belongs to.
        return json::Fields("struct variant Heard::Final")
            .optional("seq", m.seq)
            .required("text", m.text)
            .optional("lang", m.lang)
            .required("start", m.start)
            .required("end", m.end);
      });
    case 7:
      return read_members<Heard::Translation>(v, [](auto& m) {
        return json::Fields("struct variant Heard::Translation")
            .required("seq", m.seq)
            .required("text", m.text)
            .required("done", m.done);
      });
    case 8:
      return read_members<Heard::Silent>(v, [](auto& m) {
        return json::Fields("struct variant Heard::Silent").required("secs", m.secs);
      });
    case 9:
      return read_members<Heard::Muted>(v, [](auto& m) {
        return json::Fields("struct variant Heard::Muted").required("muted", m.muted);
      });
    case 10: return Heard{Heard::Paused{}};
    case 11: return Heard{Heard::Resumed{}};
    case 12:
      return read_members<Heard::Error>(v, [](auto& m) {
        return json::Fields("struct variant Heard::Error").required("message", m.message).optional("code", m.code);
      });
    default: return Heard{Heard::Stopped{}};
  }
}

}  // namespace

json::Read<Heard> Heard::deserialize(std::string_view line) {
  auto document = json::parse_document(line);
  if (!document) return tl::unexpected(document.error());
  auto index = json::read_tag(document->value, "type", kWords, "internally tagged enum Heard");
  if (!index) return tl::unexpected(index.error());
  auto heard = read_variant(*index, document->value);
  if (!heard) return heard;
  // Text left over behind the object fails the line even when the variant was read well. It is
  // checked last, so a wrong tag or member is reported in preference to it.
  if (!document->trailing.empty()) return json::read_error(document->trailing, document->trailing_at);
  return heard;
}

}  // namespace tolvenmarch::meeting
