// The strict JSON reader: turns a parsed json::Value into typed values and records, with
// serde-style error texts ("invalid type: floating point `12.0`, expected i64",
// "missing field `direction`", "unknown variant `x`, expected `a` or `b`", …).
//
// Values are never coerced. A record is read with a short field list:
//
//   Read<void> read_into(const json::Value& v, AiChoice& out) {
//     return json::Fields("struct AiChoice").required("provider", out.provider)
//                                           .optional("model", out.model).read(v);
//   }
//
// Object form: members in their stored order (byte order for canonical values, text order for
// parsed text), exact keys, unknown keys skipped, a known key twice is "duplicate field",
// a missing required field is "missing field" (in declared order). Array form: the fields in
// declared order; optional fields may be left off at the end.
//
// Every reader dispatches on `read_into(const Value&, T&)`: overloads here for the plain types,
// and found by argument-dependent lookup for records and enums in their own namespaces.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/json_value.h"
#include "util/result.h"

namespace tolvenmarch::json {

// How an error text names the value met: "unit value", "boolean `true`", "integer `5`",
// "floating point `12.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

// "invalid type: {found}, expected {what}" at the value's end.
tl::unexpected<ReadError> invalid_type(const Value& value, std::string_view what);
// "invalid value: {found}, expected {what}" at the value's end.
tl::unexpected<ReadError> invalid_value(const Value& value, std::string_view what);
// "invalid length {n}, expected {what}".
tl::unexpected<ReadError> invalid_length(std::size_t n, std::string_view what, Position at = {});
// "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_words(std::span<const std::string_view> words);
// "unknown variant `{word}`, expected {list}".
tl::unexpected<ReadError> unknown_variant(std::string_view word, std::span<const std::string_view> words,
                                          Position at = {});

// Reads an enum word: a string that is one of `words`, or an object with exactly that one key
// whose value is null. Gives the word's index.
Read<std::size_t> read_word(const Value& value, std::span<const std::string_view> words);

// Reads the tag of an internally tagged union: the string member `tag` of an object (or the first
// element of an array), one of `words`. `what` names the union in errors
// ("internally tagged enum Command"). Gives the variant's index.
Read<std::size_t> read_tag(const Value& value, std::string_view tag, std::span<const std::string_view> words,
                           std::string_view what);

Read<void> read_into(const Value& value, std::string& out);
Read<void> read_into(const Value& value, bool& out);
Read<void> read_into(const Value& value, std::int64_t& out);
Read<void> read_into(const Value& value, std::int32_t& out);
Read<void> read_into(const Value& value, std::uint64_t& out);
Read<void> read_into(const Value& value, std::uint32_t& out);
Read<void> read_into(const Value& value, std::uint16_t& out);
Read<void> read_into(const Value& value, std::uint8_t& out);
Read<void> read_into(const Value& value, double& out);
// Any JSON: objects in byte order of keys, the last of a repeated key kept.
Read<void> read_into(const Value& value, nlohmann::ordered_json& out);
Read<void> read_into(const Value& value, nlohmann::json& out);
// A copy of the value itself (canonical: byte order, no positions).
Read<void> read_into(const Value& value, Value& out);

// null gives nullopt; anything else is read as T.
template <class T>
Read<void> read_into(const Value& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto ok = read_into(value, inner); !ok) return ok;
  out = std::move(inner);
  return {};
}

template <class T>
Read<void> read_into(const Value& value, std::vector<T>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& item : value.items()) {
    T inner{};
    if (auto ok = read_into(item, inner); !ok) return ok;
    items.push_back(std::move(inner));
  }
  out = std::move(items);
  return {};
}

// Reads a whole T from a value.
template <class T>
Read<T> read(const Value& value) {
  T out{};
  if (auto ok = read_into(value, out); !ok) return tl::unexpected(ok.error());
  return out;
}

// Parses a JSON text and reads a whole T from it; trailing characters are reported after the
// value has read cleanly, as serde does.
template <class T>
Read<T> read_text(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return tl::unexpected(doc.error());
  auto out = read<T>(doc->value);
  if (!out) return out;
  if (!doc->trailing.empty()) return read_error(doc->trailing, doc->trailing_at);
  return out;
}

// JSON from outside the program (a service's answer, a tool's output line, a vendor's event) as a
// free-form value. It goes through the strict parser, so nesting past its depth limit fails with
// "recursion limit exceeded" like any other text that is not JSON, instead of becoming a value that
// every later copy and write would follow down the stack. Objects hold the last of duplicate keys.
Read<nlohmann::json> parse_free(std::string_view text);

// The reading error as one text (with its position, when it has one), for callers that keep
// errors as plain Results.
template <class T>
Result<T> as_result(Read<T> read) {
  if (!read) return fail(read.error().text());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*read);
  }
}

// The field list of one record. Targets are written as their members are read; on failure the
// caller drops the half-read record.
class Fields {
 public:
  // `what` names the record in errors: "struct TranslateRequest" (a literal: it is not copied).
  explicit Fields(std::string_view what) : what_(what) {}

  template <class T>
  Fields& required(std::string_view key, T& target) {
    fields_.push_back(Field{key, true, &target, &read_erased<T>});
    return *this;
  }
  // May be missing; the target then keeps the value it had (its default).
  template <class T>
  Fields& optional(std::string_view key, T& target) {
    fields_.push_back(Field{key, false, &target, &read_erased<T>});
    return *this;
  }

  // Reads the object form or the array form; any other value fails with
  // "invalid type: {found}, expected {what}". In the array form the fields start at element
  // `first_element` (1 for a tagged union's array form, whose element 0 is the tag).
  Read<void> read(const Value& value, std::size_t first_element = 0) const;

  // Reads the object form only (records that have no array form); any other value fails as
  // `read` does.
  Read<void> read_object(const Value& value) const;

 private:
  Read<void> read_array(const Value& value, std::size_t first_element) const;

  struct Field {
    std::string_view key;
    bool required;
    void* target;
    Read<void> (*read)(const Value&, void*);
  };

  template <class T>
  static Read<void> read_erased(const Value& value, void* target) {
    return read_into(value, *static_cast<T*>(target));
  }

  std::string_view what_;
  std::vector<Field> fields_;
};

}  // namespace tolvenmarch::json
