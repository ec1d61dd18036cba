// A parsed JSON value and the strict parser that makes it.
//
// `parse` keeps an object's members in text order, duplicates included, and remembers where each
// value stood, so readers can report duplicate fields and positions (" at line L column C").
// `canonical` turns such a value into the form that command arguments take: members in byte order
// of their keys, a key written twice held once with its last value, positions forgotten.
// Numbers keep their kind: a non-negative integer that fits 64 bits is unsigned, a negative one
// that fits is signed, everything else (fraction, exponent, too large) is floating point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace tolvenmarch::json {

// A place in the parsed text: 1-based line, and the number of bytes of that line read so far.
// Line 0 means "not from text" (canonical values, values built in code).
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool known() const { return line != 0; }
};

// One reading failure: serde-style message and, for text, the position the reader stood at.
struct ReadError {
  std::string message;
  Position at;
  // The message, followed by " at line L column C" when the position is known.
  std::string text() const;
};

template <class T>
using Read = tl::expected<T, ReadError>;

inline tl::unexpected<ReadError> read_error(std::string message, Position at = {}) {
  return tl::unexpected<ReadError>(ReadError{std::move(message), at});
}

enum class Type : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };

struct Key {
  std::string text;
  Position end;  // just after the key's closing quote
};

class Value {
 public:
  Value() = default;
  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value integer(std::int64_t n);  // stored as unsigned when not negative
  static Value unsigned_integer(std::uint64_t n);
  static Value floating(double x);
  static Value string(std::string text);
  static Value array(std::vector<Value> items = {});
  static Value object();
  // Appends a member to an object value.
  void add_member(std::string key, Value value);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::null; }
  bool is_array() const { return type_ == Type::array; }
  bool is_object() const { return type_ == Type::object; }

  bool as_bool() const { return bool_; }
  std::int64_t as_i64() const { return i64_; }   // for Type::integer
  std::uint64_t as_u64() const { return u64_; }  // for Type::unsigned_integer
  double as_double() const { return f64_; }      // for Type::floating
  const std::string& as_string() const { return text_; }

  // Array elements, or an object's member values (then keys()[i] names items()[i]).
  const std::vector<Value>& items() const { return items_; }
  const std::vector<Key>& keys() const { return keys_; }
  std::size_t size() const { return items_.size(); }
  // The value of the last member with this key, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;

  Position begin;  // where the value's first character stands
  Position end;    // just after its last character

 private:
  friend class Parser;
  Type type_ = Type::null;
  bool bool_ = false;
  std::int64_t i64_ = 0;
  std::uint64_t u64_ = 0;
  double f64_ = 0;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Key> keys_;
};

// A parsed text: the value, and where the text went on after it.
struct Document {
  Value value;
  // "trailing characters" with its position when something other than white space follows the
  // value; empty otherwise. Readers report it only after the value itself has read cleanly.
  std::string trailing;
  Position trailing_at;
};

// Nesting of arrays and objects stops at this depth with "recursion limit exceeded".
inline constexpr int kMaxDepth = 128;

struct ParseOptions {
  // The deepest nesting of arrays and objects that reads; one level more fails with "recursion limit
  // exceeded".
  int deepest = kMaxDepth - 1;
  // A \u escape of a surrogate without its partner (a page's string cut through an emoji) becomes
  // U+FFFD instead of failing the text, as the program's other text handling does.
  bool replace_lone_surrogates = false;
};

// Parses one JSON text. Fails with serde's syntax messages ("EOF while parsing a value",
// "expected value", "invalid number", "recursion limit exceeded", …) and the position.
Read<Document> parse_document(std::string_view text, ParseOptions options = {});

// Parses one JSON text whole: as parse_document, but trailing characters are an error.
Read<Value> parse(std::string_view text, ParseOptions options = {});

// The value as command arguments hold it: object keys in byte order, last duplicate wins, no
// positions.
Value canonical(const Value& value);

}  // namespace tolvenmarch::json
