/*
 * Reads JSON text into a tree of values by recursive descent, and rebuilds such trees in canonical
 * form. Parsing starts in document(), which calls parse_value; that dispatches on the next byte,
 * and arrays and objects call it again for their elements. These steps share one read cursor, the
 * line counters and a nesting budget, and the first failure passes up unchanged to the caller. The
 * parser fills a value's keys and items directly, so the two lists must grow in step. Text left
 * after the value is only noted by parse_document; parse turns it into an error.
 */
#include "util/json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "util/json_utf8.h"
#include "util/unicode.h"

namespace tolvenmarch::json {

std::string ReadError::text() const {
  if (!at.known()) return message;
  return message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

Value Value::boolean(bool b) {
  Value v;
  v.type_ = Type::boolean;
  v.bool_ = b;
  return v;
}

// Zero and above go to the unsigned form, so Type::integer holds only negative numbers.
// Value::integer(5) therefore has to be read with as_u64; its i64_ stays 0.
Value Value::integer(std::int64_t n) {
  if (n >= 0) return unsigned_integer(static_cast<std::uint64_t>(n));
  Value v;
  v.type_ = Type::integer;
  v.i64_ = n;
  return v;
}

Value Value::unsigned_integer(std::uint64_t n) {
  Value v;
  v.type_ = Type::unsigned_integer;
  v.u64_ = n;
  return v;
}

// Accepts infinities and NaN as they are; the parser itself never produces them, because overflow
// fails in parse_float.
Value Value::floating(double x) {
  Value v;
  v.type_ = Type::floating;
  v.f64_ = x;
  return v;
}

Value Value::string(std::string text) {
  Value v;
  v.type_ = Type::string;
  v.text_ = std::move(text);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.type_ = Type::array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object() {
  Value v;
  v.type_ = Type::object;
  return v;
}

// Pushes to both lists so that keys_[i] keeps naming items_[i]. The type is not checked, so call
// it on an object. Duplicate keys are kept, and the key's end position stays unknown.
void Value::add_member(std::string key, Value value) {
  keys_.push_back(Key{std::move(key), {}});
  items_.push_back(std::move(value));
}

const Value* Value::find(std::string_view key) const {
  if (type_ != Type::object) return nullptr;
  // Scans from the back so that the last of several equal keys is found, the same one canonical
  // keeps. The pointer leads into items_, so a later add_member can invalidate it.
  for (std::size_t i = keys_.size(); i-- > 0;) {
    if (keys_[i].text == key) return &items_[i];
  }
  return nullptr;
}

// Recursive-descent parser following serde_json's grammar, messages and positions.
class Parser {
 public:
  Parser(std::string_view text, ParseOptions options) : text_(text), options_(options) {}

  Read<Document> document() {
    Document doc;
    auto value = parse_value();
    if (!value) return tl::unexpected(value.error());
    doc.value = std::move(*value);
    skip_white_space();
    if (pos_ < text_.size()) {
      doc.trailing = "trailing characters";
      doc.trailing_at = peek_position();
    }
    return doc;
  }

 private:
  // A view of the caller's text, which must outlive the parser.
  std::string_view text_;
  ParseOptions options_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  // Byte offset where the current line begins. Columns are pos_ minus this offset, so they count
  // bytes, not characters.
  std::size_t line_start_ = 0;
  // One more than the permitted depth, because the opening that brings it to 0 fails: with deepest
  // 127 it starts at 128, and the 128th nested bracket is refused. It reads options_, which must
  // stay declared above it.
  int remaining_depth_ = options_.deepest + 1;

  // Where the reader stands after the bytes it has consumed.
  Position position() const { return {line_, static_cast<std::uint32_t>(pos_ - line_start_)}; }
  // The position just after the next byte (or the end).
  Position peek_position() const {
    // Capped at the text's end, where there is no next byte to count.
    std::size_t index = std::min(text_.size(), pos_ + 1);
    return {line_, static_cast<std::uint32_t>(index - line_start_)};
  }
  // Use error once the offending byte has been consumed, and peek_error while it is still unread;
  // both then report the column of that byte.
  tl::unexpected<ReadError> error(const char* message) const { return read_error(message, position()); }
  tl::unexpected<ReadError> peek_error(const char* message) const { return read_error(message, peek_position()); }

  bool at_end() const { return pos_ >= text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

  void skip_white_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++pos_;
        ++line_;
        // This is the only place that counts lines. That is enough because a raw newline inside a
        // string is rejected as a control character, so no accepted newline goes through another
        // path.
        line_start_ = pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
  }

  Read<Value> parse_value() {
    skip_white_space();
    if (at_end()) return peek_error("EOF while parsing a value");
    // Taken after the white space and before anything is consumed, so it is the 1-based column of
    // the first byte. For the text "12", begin is column 1 and end is column 2.
    Position begin = peek_position();
    auto value = parse_value_at();
    if (value) {
      value->begin = begin;
      value->end = position();
    }
    return value;
  }

  Read<Value> parse_value_at() {
    // Needs at least one unread byte, which parse_value has checked; peek does no bounds check.
    switch (peek()) {
      // The first letter has already selected the literal, so ident compares only the rest. It
      // does not look past the literal: "nulll" reads as null, and the extra letter is left for
      // the caller to reject.
      case 'n': ++pos_; if (auto ok = ident("ull"); !ok) return tl::unexpected(ok.error()); return Value::null();
      case 't': ++pos_; if (auto ok = ident("rue"); !ok) return tl::unexpected(ok.error()); return Value::boolean(true);
      case 'f': ++pos_; if (auto ok = ident("alse"); !ok) return tl::unexpected(ok.error()); return Value::boolean(false);
      case '"': {
        ++pos_;
        auto text = parse_string();
        if (!text) return tl::unexpected(text.error());
        return Value::string(std::move(*text));
      }
      case '[': return parse_array();
      case '{': return parse_object();
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number();
        return peek_error("expected value");
    }
  }

  Read<void> ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return error("EOF while parsing a value");
      // Consumes the byte before comparing it, so the error column includes the mismatch: "nuxl"
      // fails at column 3.
      char c = text_[pos_++];
      if (c != expected) return error("expected ident");
    }
    return {};
  }

  bool digit_next() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

  Read<Value> parse_number() {
    std::size_t start = pos_;
    bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return error("EOF while parsing a value");
    unsigned char first = text_[pos_++];
    // A leading zero must stand alone in the integer part: "0.5" goes on, while "012" fails at
    // column 2 with the second digit still unread.
    if (first == '0') {
      if (digit_next()) return peek_error("invalid number");
    } else if (first < '1' || first > '9') {
      return error("invalid number");
    }
    while (digit_next()) ++pos_;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      ++pos_;
      is_float = true;
      // At least one digit must follow the point, so "1." and "1.e5" both fail here.
      if (!digit_next()) return at_end() ? peek_error("EOF while parsing a value") : peek_error("invalid number");
      while (digit_next()) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      is_float = true;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return error("EOF while parsing a value");
      if (!digit_next()) {
        // The end of the text was ruled out above, so there is a byte to consume, and the error
        // position then includes it.
        ++pos_;
        return error("invalid number");
      }
      while (digit_next()) ++pos_;
    }
    // Includes the sign, so the lowest signed value, -9223372036854775808, still converts as an
    // integer.
    std::string_view digits = text_.substr(start, pos_ - start);
    if (!is_float) {
      if (negative) {
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // A zero here can only come from "-0". It is left to parse_float because an integer would
        // lose the sign.
        if (ec == std::errc() && end == digits.data() + digits.size() && n != 0) return Value::integer(n);
      } else {
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // 18446744073709551615 still fits; one more overflows and falls through to floating point,
        // where it may be rounded.
        if (ec == std::errc() && end == digits.data() + digits.size()) return Value::unsigned_integer(n);
      }
      // Too large for 64 bits, or "-0": read as floating point.
    }
    return parse_float(digits);
  }

  Read<Value> parse_float(std::string_view digits) {
    double x = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), x);
    if (ec == std::errc::result_out_of_range) {
      // from_chars leaves the value alone on overflow and underflow; strtod tells them apart.
      std::string copy(digits);
      x = std::strtod(copy.c_str(), nullptr);
      // Only overflow is an error: "1e400" fails, while "1e-400" is accepted with the tiny or zero
      // result of strtod.
      if (x == HUGE_VAL || x == -HUGE_VAL) return error("number out of range");
    } else if (ec != std::errc()) {
      return error("invalid number");
    }
    return Value::floating(x);
  }

  // Reads four hex digits of a \u escape.
  Read<std::uint16_t> hex_escape() {
    std::uint16_t n = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return error("EOF while parsing a string");
      unsigned char c = text_[pos_++];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return error("invalid escape");
      // Four digits fill 16 bits exactly, so this can't overflow; "00e9" gives 0xE9.
      n = static_cast<std::uint16_t>(n * 16 + digit);
    }
    return n;
  }

  static constexpr char32_t kReplacement = 0xFFFD;

  // A trailing surrogate, or a leading one not followed by the \u escape of a trailing one.
  bool is_lone_surrogate(char32_t cp) const {
    if (cp >= 0xDC00 && cp <= 0xDFFF) return true;
    if (cp < 0xD800 || cp > 0xDBFF) return false;
    // Only looks ahead and leaves pos_ alone, since the following escape must still be read by the
    // caller. An escape needs six bytes, so fewer than that can't hold a partner.
    if (pos_ + 6 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return true;
    char32_t second = 0;
    for (std::size_t i = pos_ + 2; i < pos_ + 6; ++i) {
      char c = text_[i];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;  // a broken escape keeps its own error
      second = second * 16 + static_cast<char32_t>(digit);
    }
    return second < 0xDC00 || second > 0xDFFF;
  }

  Read<void> parse_unicode_escape(std::string& out) {
    auto first = hex_escape();
    if (!first) return tl::unexpected(first.error());
    char32_t cp = *first;
    if (options_.replace_lone_surrogates && is_lone_surrogate(cp)) cp = kReplacement;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (at_end()) return error("EOF while parsing a string");
      if (text_[pos_] != '\\') {
        ++pos_;
        return error("unexpected end of hex escape");
      }
      ++pos_;
      if (at_end()) return error("EOF while parsing a string");
      if (text_[pos_] != 'u') {
        ++pos_;
        return error("unexpected end of hex escape");
      }
      ++pos_;
      auto second = hex_escape();
      if (!second) return tl::unexpected(second.error());
      if (*second < 0xDC00 || *second > 0xDFFF) return error("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    // No surrogate gets this far: each has been replaced, rejected or joined into a pair.
    unicode::append_utf8(out, cp);
    return {};
  }

  Read<void> parse_escape(std::string& out) {
    if (at_end()) return error("EOF while parsing a string");
    // The backslash is already consumed; this takes the letter that selects the escape.
    char c = text_[pos_++];
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': return parse_unicode_escape(out);
      default: return error("invalid escape");
    }
    return {};
  }

  // Reads a string's body; the opening quote is already consumed.
  Read<std::string> parse_string() {
    std::string out;
    for (;;) {
      std::size_t run = pos_;
      // Plain ASCII is gathered into a run and appended in one go; the loop stops at a byte that
      // needs a decision, or at the end of the text.
      while (pos_ < text_.size()) {
        unsigned char c = text_[pos_];
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(text_.data() + run, pos_ - run);
      if (at_end()) return error("EOF while parsing a string");
      unsigned char c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        ++pos_;
        if (auto ok = parse_escape(out); !ok) return tl::unexpected(ok.error());
      } else if (c < 0x20) {
        ++pos_;
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        // Multi-byte sequences are checked and then copied unchanged, so a finished string is
        // valid UTF-8.
        std::size_t len = utf8_sequence_length(text_, pos_);
        if (len == 0) {
          ++pos_;
          return error("invalid unicode code point");
        }
        out.append(text_.data() + pos_, len);
        pos_ += len;
      }
    }
  }

  // Steps to the next element of an array or object, past the comma that must part it from the
  // one before; false at the closing byte, which closes the nesting level.
  Read<bool> next_element(char close, bool first, const char* eof_message, const char* comma_message) {
    skip_white_space();
    if (at_end()) return peek_error(eof_message);
    // Tested before the comma, so an empty container and the end of a filled one both close here.
    // Giving the level back lets siblings nest as deeply as their predecessors; failures need not
    // restore it, as they end the parse.
    if (peek() == close) {
      ++pos_;
      ++remaining_depth_;
      return false;
    }
    if (!first) {
      if (peek() != ',') return peek_error(comma_message);
      ++pos_;
      skip_white_space();
      if (at_end()) return peek_error("EOF while parsing a value");
      // "[1,]" stops here. A leading comma, as in "[,1]", is not caught in this method: it returns
      // true and the caller rejects the comma as a value or key.
      if (peek() == close) return peek_error("trailing comma");
    }
    return true;
  }

  Read<Value> parse_array() {
    // Counts the level before the bracket is consumed, so the error points at the bracket that
    // went too deep. next_element gives the level back when the container closes.
    if (--remaining_depth_ == 0) return peek_error("recursion limit exceeded");
    ++pos_;
    Value array = Value::array();
    for (;;) {
      // An empty item list marks the first element, for which no comma is expected.
      auto more = next_element(']', array.items_.empty(), "EOF while parsing a list", "expected `,` or `]`");
      if (!more) return tl::unexpected(more.error());
      if (!*more) return array;
      auto item = parse_value();
      if (!item) return item;
      array.items_.push_back(std::move(*item));
    }
  }

  Read<Value> parse_object() {
    if (--remaining_depth_ == 0) return peek_error("recursion limit exceeded");
    ++pos_;
    Value object = Value::object();
    for (;;) {
      auto more = next_element('}', object.items_.empty(), "EOF while parsing an object", "expected `,` or `}`");
      if (!more) return tl::unexpected(more.error());
      if (!*more) return object;
      // next_element returned true, so white space is already skipped and a byte is there to peek
      // at.
      if (peek() != '"') return peek_error("key must be a string");
      ++pos_;
      auto key = parse_string();
      if (!key) return tl::unexpected(key.error());
      // Saved before white space is skipped, so it marks the closing quote and not the colon.
      Position key_end = position();
      skip_white_space();
      if (at_end()) return peek_error("EOF while parsing an object");
      if (peek() != ':') return peek_error("expected `:`");
      ++pos_;
      auto value = parse_value();
      if (!value) return value;
      // The key is stored only once its value has been read, which keeps both lists the same
      // length. Duplicates are appended like any other member.
      object.keys_.push_back(Key{std::move(*key), key_end});
      object.items_.push_back(std::move(*value));
    }
  }
};

Read<Document> parse_document(std::string_view text, ParseOptions options) { return Parser(text, options).document(); }

Read<Value> parse(std::string_view text, ParseOptions options) {
  auto doc = parse_document(text, options);
  if (!doc) return tl::unexpected(doc.error());
  // The value has read cleanly by now, so an error inside it takes precedence over trailing
  // characters.
  if (!doc->trailing.empty()) return read_error(doc->trailing, doc->trailing_at);
  return std::move(doc->value);
}

Value canonical(const Value& value) {
  if (value.is_array()) {
    std::vector<Value> items;
    items.reserve(value.size());
    for (const auto& item : value.items()) items.push_back(canonical(item));
    return Value::array(std::move(items));
  }
  if (!value.is_object()) {
    Value copy = value;
    // Only copied scalars carry positions to clear; arrays and objects are built anew and start
    // without any.
    copy.begin = copy.end = {};
    return copy;
  }
  const auto& keys = value.keys();
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices rather than members, and must be stable: equal keys keep their text order, so
  // the last of a group is the last one written. For {"b":1,"a":2,"b":3} the order is 1, 0, 2;
  // index 0 is then skipped because the next key is equal, leaving a:2, b:3.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a].text < keys[b].text; });
  Value object = Value::object();
  for (std::size_t i = 0; i < order.size(); ++i) {
    bool overwritten = i + 1 < order.size() && keys[order[i + 1]].text == keys[order[i]].text;
    if (overwritten) continue;  // a later member with the same key wins
    object.add_member(keys[order[i]].text, canonical(value.items()[order[i]]));
  }
  return object;
}

}  // namespace tolvenmarch::json
