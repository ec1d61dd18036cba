// JSON on the wire between the program and its pages.
//
// What comes from a page is parsed by the strict, depth-limited reader into a json::Value (see
// util/json_value.h); arguments reach command bodies in that form. What goes to a page is WireJson:
// compact text written by json::Writer, so records keep their declared field order, union tags come
// first and floats have the records' shortest form. Anything json::Writer can write converts to it:
//
//   WireJson(true), WireJson(42), WireJson("text"), WireJson()            // null
//   WireJson(stream_event)        // a record with write_json(json::Writer&, const T&)
//   WireJson(settings_value)      // a free-form nlohmann::json: keys in byte order
//   WireJson::from_text(w.take()) // text a json::Writer wrote
//
// An nlohmann::ordered_json must say what it is: WireJson::record(v) keeps the order its members
// were put in (a record built in declared order), WireJson::free_form(v) writes keys in byte order.
#pragma once

#include <concepts>
#include <optional>
#include <string_view>
#include <vector>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "util/json_value.h"
#include "util/json_writer.h"

namespace tolvenmarch::shell {

class WireJson;

namespace detail {
template <class T>
struct Optional : std::false_type {};
template <class U>
struct Optional<std::optional<U>> : std::true_type {};
template <class T>
struct Vector : std::false_type {};
template <class U, class A>
struct Vector<std::vector<U, A>> : std::true_type {};
}  // namespace detail

// What json::Writer writes: plain values, texts, records and enums with write_json, free-form
// nlohmann::json, parsed json::Values, and optionals and vectors of these.
template <class T>
constexpr bool writable() {
  if constexpr (std::is_arithmetic_v<T> || std::is_convertible_v<const T&, std::string_view>) {
    return true;
  } else if constexpr (requires(json::Writer& w, const T& v) { write_json(w, v); }) {
    return true;
  } else if constexpr (detail::Optional<T>::value || detail::Vector<T>::value) {
    return writable<typename T::value_type>();
  } else {
    return false;
  }
}
template <class T>
concept Writable = writable<T>();

class WireJson {
 public:
  WireJson() : text_("null") {}

  template <Writable T>
    requires(!std::same_as<T, nlohmann::ordered_json>)
  WireJson(const T& value) : text_(json::to_text(value)) {}  // NOLINT: converts on purpose

  static WireJson record(const nlohmann::ordered_json& value) {
    json::Writer w;
    json::write_in_order(w, value);
    return from_text(w.take());
  }
  static WireJson free_form(const nlohmann::ordered_json& value) { return from_text(json::to_text(value)); }

  // Text written by json::Writer (one compact JSON value), taken as it stands.
  static WireJson from_text(std::string text) {
    WireJson out;
    out.text_ = std::move(text);
    return out;
  }

  const std::string& text() const { return text_; }
  bool is_null() const { return text_ == "null"; }

 private:
  std::string text_;
};

}  // namespace tolvenmarch::shell
