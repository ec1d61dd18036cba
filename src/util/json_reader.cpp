/*
 * Turns parsed Values into C++ values and words each mismatch as a ReadError that can carry a
 * position. Plain types are checked against the stored type, and integers also against the
 * target's range; enum words and union tags become indexes into a word list. Fields matches a
 * record's members to its declared fields and calls the reader stored with each, which leads back
 * to read_into for nested types. The first error ends the reading and is passed up unchanged.
 */
#include "util/json_reader.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json_float.h"

namespace tolvenmarch::json {
namespace {

// A string as error texts quote it: in double quotes, with \" \\ \n \r \t \0 and \u{..} escapes
// for the other control characters.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed a byte of 0x80 or more would be negative and pass the
    // test for being below 0x20.
    unsigned char c = text[i];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
          // U+0080..U+009F, the second row of control characters
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Each stored type is tested against one bound only. This relies on Type::integer holding just
// negative numbers, with zero and above stored as unsigned_integer: an unsigned target refuses
// every Type::integer, and a signed one checks only its minimum. For a u8, 300 and -1 are both an
// invalid value, while 12.0 is an invalid type.
template <class Int>
Read<void> read_integer(const Value& value, Int& out, std::string_view what) {
  using Limits = std::numeric_limits<Int>;
  switch (value.type()) {
    case Type::unsigned_integer:
      // Compared at 64 bits before the cast, since casting first would wrap 256 to 0 in a u8 and
      // hide the overflow.
      if (value.as_u64() > static_cast<std::uint64_t>(Limits::max())) return invalid_value(value, what);
      out = static_cast<Int>(value.as_u64());
      return {};
    case Type::integer:
      if (!Limits::is_signed || value.as_i64() < static_cast<std::int64_t>(Limits::min())) {
        return invalid_value(value, what);
      }
      out = static_cast<Int>(value.as_i64());
      return {};
    default:
      return invalid_type(value, what);
  }
}

std::string length_expectation(std::string_view what, std::size_t fields) {
  return fmt::format("{} with {} element{}", what, fields, fields == 1 ? "" : "s");
}

// Calls itself once per nesting level, so the depth of the value decides how much stack it uses.
template <class Json>
Json to_nlohmann(const Value& value) {
  switch (value.type()) {
    case Type::null: return Json(nullptr);
    case Type::boolean: return Json(value.as_bool());
    case Type::integer: return Json(value.as_i64());
    case Type::unsigned_integer: return Json(value.as_u64());
    case Type::floating: return Json(value.as_double());
    case Type::string: return Json(value.as_string());
    case Type::array: {
      Json out = Json::array();
      for (const auto& item : value.items()) out.push_back(to_nlohmann<Json>(item));
      return out;
    }
    case Type::object: {
      Json out = Json::object();
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Assigning through operator[] lets a later duplicate key replace the earlier value.
        out[value.keys()[i].text] = to_nlohmann<Json>(value.items()[i]);
      }
      return out;
    }
  }
  return Json(nullptr);
}

}  // namespace

std::string describe(const Value& value) {
  switch (value.type()) {
    case Type::null: return "unit value";
    case Type::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::integer: return fmt::format("integer `{}`", value.as_i64());
    case Type::unsigned_integer: return fmt::format("integer `{}`", value.as_u64());
    case Type::floating: return fmt::format("floating point `{}`", float_plain_text(value.as_double()));
    case Type::string: return "string " + debug_quoted(value.as_string());
    case Type::array: return "sequence";
    case Type::object: return "map";
  }
  return "unit value";
}

tl::unexpected<ReadError> invalid_type(const Value& value, std::string_view what) {
  return read_error(fmt::format("invalid type: {}, expected {}", describe(value), what), value.end);
}

tl::unexpected<ReadError> invalid_value(const Value& value, std::string_view what) {
  return read_error(fmt::format("invalid value: {}, expected {}", describe(value), what), value.end);
}

tl::unexpected<ReadError> invalid_length(std::size_t n, std::string_view what, Position at) {
  return read_error(fmt::format("invalid length {}, expected {}", n, what), at);
}

std::string expected_words(std::span<const std::string_view> words) {
  switch (words.size()) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", words[0]);
    case 2: return fmt::format("`{}` or `{}`", words[0], words[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", words[i]);
      }
      return out;
    }
  }
}

tl::unexpected<ReadError> unknown_variant(std::string_view word, std::span<const std::string_view> words,
                                          Position at) {
  // With no words the list text is a clause of its own and would not read well after "expected".
  if (words.empty()) return read_error(fmt::format("unknown variant `{}`, there are no variants", word), at);
  return read_error(fmt::format("unknown variant `{}`, expected {}", word, expected_words(words)), at);
}

namespace {

// The index is the position in `words`, so reordering a word list changes what the index means to
// callers.
Read<std::size_t> find_word(std::string_view word, std::span<const std::string_view> words, Position at) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return i;
  }
  return unknown_variant(word, words, at);
}

}  // namespace

Read<std::size_t> read_word(const Value& value, std::span<const std::string_view> words) {
  if (value.type() == Type::string) return find_word(value.as_string(), words, value.end);
  if (value.is_object()) {
    if (value.size() != 1) return read_error("invalid value: map, expected map with a single key", value.end);
    // An unknown word is reported at the end of the key, not at the end of the whole object.
    auto index = find_word(value.keys()[0].text, words, value.keys()[0].end);
    if (!index) return index;
    // {"a": null} reads the same as "a", but {"a": 1} fails here because a plain word carries no
    // data.
    if (!value.items()[0].is_null()) return invalid_type(value.items()[0], "unit");
    return index;
  }
  return invalid_type(value, "string or map");
}

Read<std::size_t> read_tag(const Value& value, std::string_view tag, std::span<const std::string_view> words,
                           std::string_view what) {
  // Stricter than read_word: a tag must be a string, and the object form with a single key is
  // refused.
  auto tag_word = [&](const Value& word) -> Read<std::size_t> {
    if (word.type() != Type::string) return invalid_type(word, "variant identifier");
    return find_word(word.as_string(), words, word.end);
  };
  if (value.is_array()) {
    if (value.size() == 0) return read_error(fmt::format("missing field `{}`", tag), value.end);
    // Only element 0 is looked at; the elements after it are left for Fields::read with
    // `first_element` 1.
    return tag_word(value.items()[0]);
  }
  if (!value.is_object()) return invalid_type(value, what);
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The loop goes on after the tag is found so that a second one is caught. An unknown word in
    // the first tag is reported before any duplicate.
    if (value.keys()[i].text != tag) continue;
    if (found) return read_error(fmt::format("duplicate field `{}`", tag), value.keys()[i].end);
    auto index = tag_word(value.items()[i]);
    if (!index) return index;
    found = *index;
  }
  if (!found) return read_error(fmt::format("missing field `{}`", tag), value.end);
  return *found;
}

Read<void> read_into(const Value& value, std::string& out) {
  if (value.type() != Type::string) return invalid_type(value, "a string");
  out = value.as_string();
  return {};
}

Read<void> read_into(const Value& value, bool& out) {
  if (value.type() != Type::boolean) return invalid_type(value, "a boolean");
  out = value.as_bool();
  return {};
}

Read<void> read_into(const Value& value, std::int64_t& out) { return read_integer(value, out, "i64"); }
Read<void> read_into(const Value& value, std::int32_t& out) { return read_integer(value, out, "i32"); }
Read<void> read_into(const Value& value, std::uint64_t& out) { return read_integer(value, out, "u64"); }
Read<void> read_into(const Value& value, std::uint32_t& out) { return read_integer(value, out, "u32"); }
Read<void> read_into(const Value& value, std::uint16_t& out) { return read_integer(value, out, "u16"); }
Read<void> read_into(const Value& value, std::uint8_t& out) { return read_integer(value, out, "u8"); }

// Integers are accepted as well, so 5 reads as 5.0; beyond 2^53 the result may be rounded to the
// nearest double.
Read<void> read_into(const Value& value, double& out) {
  switch (value.type()) {
    case Type::floating: out = value.as_double(); return {};
    case Type::integer: out = static_cast<double>(value.as_i64()); return {};
    case Type::unsigned_integer: out = static_cast<double>(value.as_u64()); return {};
    default: return invalid_type(value, "f64");
  }
}

Read<void> read_into(const Value& value, nlohmann::ordered_json& out) {
  // ordered_json keeps the order of insertion, so the byte order of keys has to come from
  // canonical.
  out = to_nlohmann<nlohmann::ordered_json>(canonical(value));
  return {};
}

Read<void> read_into(const Value& value, nlohmann::json& out) {
  out = to_nlohmann<nlohmann::json>(canonical(value));
  return {};
}

Read<nlohmann::json> parse_free(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return tl::unexpected(parsed.error());
  // No canonical step is needed here: nlohmann::json sorts its keys itself, and to_nlohmann keeps
  // the last duplicate.
  return to_nlohmann<nlohmann::json>(*parsed);
}

Read<void> read_into(const Value& value, Value& out) {
  out = canonical(value);
  return {};
}

Read<void> Fields::read(const Value& value, std::size_t first_element) const {
  if (value.is_array()) return read_array(value, first_element);
  // Anything that is neither array nor object also goes this way and gets its type error there.
  return read_object(value);
}

Read<void> Fields::read_object(const Value& value) const {
  if (!value.is_object()) return invalid_type(value, what_);
  // One flag per declared field, at the same index, serving both the duplicate check and the
  // search for missing fields.
  std::vector<bool> seen(fields_.size(), false);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Key& key = value.keys()[i];
    std::size_t f = 0;
    while (f < fields_.size() && fields_[f].key != key.text) ++f;
    if (f == fields_.size()) continue;  // a key the record does not know
    // Checked before reading, so the target still holds the first value when the duplicate is
    // reported.
    if (seen[f]) return read_error(fmt::format("duplicate field `{}`", key.text), key.end);
    seen[f] = true;
    if (auto ok = fields_[f].read(value.items()[i], fields_[f].target); !ok) return ok;
  }
  // Runs only after every member has read cleanly, so a bad member is reported ahead of a missing
  // field.
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    if (fields_[f].required && !seen[f]) {
      return read_error(fmt::format("missing field `{}`", fields_[f].key), value.end);
    }
  }
  return {};
}

Read<void> Fields::read_array(const Value& value, std::size_t first_element) const {
  const auto& items = value.items();
  // The sizes are unsigned: an empty array with `first_element` 1 would wrap to a huge count
  // without this test.
  std::size_t count = items.size() > first_element ? items.size() - first_element : 0;
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    if (f >= count) {
      // Here `f` equals the number of elements present. With three fields, the second required,
      // and one element, the error says length 1 and expects 3 elements.
      if (fields_[f].required) return invalid_length(f, length_expectation(what_, fields_.size()), value.end);
      // Goes on instead of stopping, because a required field may be declared after an optional
      // one.
      continue;
    }
    if (auto ok = fields_[f].read(items[first_element + f], fields_[f].target); !ok) return ok;
  }
  if (count > fields_.size()) {
    // The first element no field claims: with `first_element` 1, two fields and four items, the
    // count is 3 and this is item 3.
    const Value& extra = items[first_element + fields_.size()];
    // Read from text, the reader stops at the extra element as at any other stray text.
    if (extra.begin.known()) return read_error("trailing characters", extra.begin);
    // A value without positions has no place in a text to point to, so the error gives the element
    // count instead, leaving out those before `first_element`.
    return invalid_length(count, "fewer elements in array");
  }
  return {};
}

}  // namespace tolvenmarch::json
