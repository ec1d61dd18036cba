// Compact JSON writing. Strings are written as UTF-8 with only the JSON escapes (quote,
// backslash, control characters); invalid UTF-8 is replaced with U+FFFD, so writing never fails.
// Floats are written in their shortest round-trip form ("2.0", "12.48"), non-finite ones as null.
//
// Records write their fields in declared order with `field`; an absent optional is written as
// null, or left out when the writer was made with Absent::omit (the listener's lines;
// `nullable_field` still writes null there):
//
//   void write_json(json::Writer& w, const Tokens& t) {
//     w.begin_object();
//     w.field("input", t.input);
//     w.field("cached", t.cached);
//     w.field("output", t.output);
//     w.end_object();
//   }
//
// `value` and `field` dispatch on `write_json(Writer&, const T&)`, found by argument-dependent
// lookup for records and enums. Free-form objects (nlohmann values) are written with their keys
// in byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvenmarch::json {

enum class Absent { null, omit };

class Writer;
class Value;
// Free-form values: objects with their keys in byte order, numbers in their own kind.
void write_json(Writer& w, const nlohmann::ordered_json& v);
void write_json(Writer& w, const nlohmann::json& v);
// A parsed value: members in the order it holds them (byte order for canonical values).
void write_json(Writer& w, const Value& v);
// A record built as an ordered_json in its declared order: members in the order they were put, at
// every level.
void write_in_order(Writer& w, const nlohmann::ordered_json& v);

class Writer {
 public:
  explicit Writer(Absent absent = Absent::null) : absent_(absent) {}
  // Writes into `buffer`, emptied first: a caller that writes large texts again and again hands
  // back the last one's string and keeps its memory.
  explicit Writer(std::string buffer, Absent absent = Absent::null) : out_(std::move(buffer)), absent_(absent) {
    out_.clear();
  }

  void null();
  void boolean(bool b);
  void integer(std::int64_t n);
  void unsigned_integer(std::uint64_t n);
  void number(double x);  // null when not finite
  void string(std::string_view text);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  template <class T>
  void value(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      boolean(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      integer(v);
    } else if constexpr (std::is_integral_v<T>) {
      unsigned_integer(v);
    } else if constexpr (std::is_floating_point_v<T>) {
      number(v);
    } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
      write_json(*this, v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      string(v);
    } else if constexpr (is_optional<T>::value) {
      if (v) value(*v);
      else null();
    } else if constexpr (is_vector<T>::value) {
      begin_array();
      for (const auto& item : v) value(item);
      end_array();
    } else {
      write_json(*this, v);
    }
  }

  // One member of a record: the key, then the value.
  template <class T>
  void field(std::string_view name, const T& v) {
    if constexpr (is_optional<T>::value) {
      if (!v && absent_ == Absent::omit) return;
    }
    key(name);
    value(v);
  }

  // A member that is always written, as null when absent, whatever the writer's Absent mode
  // (the listener's "string or null" members).
  template <class T>
  void nullable_field(std::string_view name, const std::optional<T>& v) {
    key(name);
    value(v);
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};
  template <class T>
  struct is_vector : std::false_type {};
  template <class T, class A>
  struct is_vector<std::vector<T, A>> : std::true_type {};

  void before_value();

  std::string out_;
  Absent absent_;
  bool first_ = true;      // nothing written yet in the current object or array
  bool after_key_ = false;  // a key was written and waits for its value
};

// Appends the JSON string form of `text` (quotes included) to `out`.
void append_string(std::string& out, std::string_view text);

// A whole value as compact JSON text.
template <class T>
std::string to_text(const T& v, Absent absent = Absent::null) {
  Writer w(absent);
  w.value(v);
  return w.take();
}

}  // namespace tolvenmarch::json
