/*
 * Writes compact JSON by appending to one string, with commas placed by two flags instead of a
 * stack of open containers. Each value or key first passes through before_value, which decides
 * whether a comma is due. The write_json overloads walk a value tree and drive the same Writer
 * calls, so begin and end calls must be paired and each object value must follow its key. String
 * text is copied in runs and repaired only if it turns out not to be valid UTF-8.
 */
#include "util/json_writer.h"

#include "util/json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "util/json_float.h"
#include "util/json_utf8.h"
#include "util/unicode.h"

namespace tolvenmarch::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends the escaped body of valid UTF-8 text; false (with `out` partly written) on the first
// invalid byte.
bool append_escaped(std::string& out, std::string_view text) {
  // Start of the stretch not yet copied. Bytes that need no escape only advance i, and the stretch
  // is appended when an escape or the end is reached.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len = utf8_sequence_length(text, i);
      if (len == 0) return false;
      i += len;
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    run = ++i;
  }
  out.append(text.data() + run, text.size() - run);
  return true;
}

enum class KeyOrder { bytes, as_built };

// Serves both nlohmann object kinds and passes the key order down to every level. Binary and
// discarded values have no JSON form and become null.
template <class Json>
void write_free(Writer& w, const Json& v, KeyOrder order = KeyOrder::bytes) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: w.null(); return;
    case nlohmann::json::value_t::boolean: w.boolean(v.template get<bool>()); return;
    case nlohmann::json::value_t::number_integer: w.integer(v.template get<std::int64_t>()); return;
    case nlohmann::json::value_t::number_unsigned: w.unsigned_integer(v.template get<std::uint64_t>()); return;
    case nlohmann::json::value_t::number_float: w.number(v.template get<double>()); return;
    case nlohmann::json::value_t::string: w.string(v.template get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::binary: w.null(); return;
    case nlohmann::json::value_t::array:
      w.begin_array();
      for (const auto& item : v) write_free(w, item, order);
      w.end_array();
      return;
    case nlohmann::json::value_t::object: {
      // Holds pointers into v, so sorting moves no keys or values.
      std::vector<std::pair<const std::string*, const Json*>> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
      if (order == KeyOrder::bytes) {
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      }
      w.begin_object();
      for (const auto& [key, value] : members) {
        w.key(*key);
        write_free(w, *value, order);
      }
      w.end_object();
      return;
    }
  }
}

// Appends an integer in decimal.
template <class Int>
void append_decimal(std::string& out, Int n) {
  // The longest 64-bit integers take 20 characters, sign included, so the conversion always fits.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  std::size_t start = out.size();
  out += '"';
  if (!append_escaped(out, text)) {
    // Drops the partial output but keeps the opening quote and whatever stood in the string before
    // it, then starts over with the repaired text. Valid input never pays for the repair.
    out.resize(start + 1);
    append_escaped(out, unicode::from_lossy(text));
  }
  out += '"';
}

void Writer::before_value() {
  // A value right after its key takes no comma, and neither does the first entry of a container.
  // In {"a":1,"b":2} the only comma is written when key b arrives.
  if (after_key_) {
    after_key_ = false;
  } else if (!first_) {
    out_ += ',';
  }
  first_ = false;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t n) {
  before_value();
  append_decimal(out_, n);
}

void Writer::unsigned_integer(std::uint64_t n) {
  before_value();
  append_decimal(out_, n);
}

void Writer::number(double x) {
  // Must come before before_value, since null() makes that call itself; doing both would add a
  // second comma or put one after a key.
  if (!std::isfinite(x)) return null();
  before_value();
  out_ += float_text(x);
}

void Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  // Set after before_value has handled the object's own place in its parent, so that the first
  // member gets no comma.
  first_ = true;
}

void Writer::end_object() {
  out_ += '}';
  // The closed object is itself an entry of its parent, so whatever follows needs a comma. This
  // also corrects the flag after an empty object, and is why no stack is needed.
  first_ = false;
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  first_ = true;
}

void Writer::end_array() {
  out_ += ']';
  first_ = false;
}

void Writer::key(std::string_view name) {
  before_value();
  append_string(out_, name);
  out_ += ':';
  // Set last, because before_value above has to treat the key as an entry of its own and would
  // clear the flag.
  after_key_ = true;
}

void write_json(Writer& w, const nlohmann::ordered_json& v) { write_free(w, v); }
void write_json(Writer& w, const nlohmann::json& v) { write_free(w, v); }

// Here as_built leaves out the sort, so members keep the order in which the ordered_json iterates.
void write_in_order(Writer& w, const nlohmann::ordered_json& v) { write_free(w, v, KeyOrder::as_built); }

void write_json(Writer& w, const Value& v) {
  switch (v.type()) {
    case Type::null: return w.null();
    case Type::boolean: return w.boolean(v.as_bool());
    case Type::integer: return w.integer(v.as_i64());
    case Type::unsigned_integer: return w.unsigned_integer(v.as_u64());
    case Type::floating: return w.number(v.as_double());
    case Type::string: return w.string(v.as_string());
    case Type::array:
      w.begin_array();
      for (const auto& item : v.items()) write_json(w, item);
      return w.end_array();
    case Type::object:
      w.begin_object();
      // Members go out as stored, without sorting or merging: a parsed value with a duplicate key
      // writes it twice unless canonical was applied first.
      for (std::size_t i = 0; i < v.size(); ++i) {
        w.key(v.keys()[i].text);
        write_json(w, v.items()[i]);
      }
      return w.end_object();
  }
}

}  // namespace tolvenmarch::json
