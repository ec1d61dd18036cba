#include "protocol.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "util/unicode.h"

namespace tolvenmarch::protocol {
namespace {

// Builds one event object: `{"type":"…"` then members in the order they are added.
class Line {
 public:
  explicit Line(std::string_view type) {
    out_ += "{\"type\":\"";
    out_ += type;
    out_ += '"';
  }

  Line& text(std::string_view name, std::string_view value) {
    key(name);
    append_string(value);
    return *this;
  }
  Line& text_or_null(std::string_view name, const std::optional<std::string>& value) {
    if (value) return text(name, *value);
    key(name);
    out_ += "null";
    return *this;
  }
  Line& number(std::string_view name, std::uint64_t value) {
    key(name);
    out_ += std::to_string(value);
    return *this;
  }
  template <class T>
  Line& optional_number(std::string_view name, const std::optional<T>& value) {
    if (value) number(name, *value);
    return *this;
  }
  Line& boolean(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
    return *this;
  }
  Line& seconds(std::string_view name, double value) {
    key(name);
    append_seconds(value);
    return *this;
  }
  std::string done() {
    out_ += '}';
    return std::move(out_);
  }

 private:
  void key(std::string_view name) {
    out_ += ",\"";
    out_ += name;
    out_ += "\":";
  }

  void append_string(std::string_view raw) {
    // Text normally arrives as UTF-8 already; anything else (a path, say) is mended, never sent broken.
    std::string mended;
    if (!unicode::is_valid_utf8(raw)) {
      mended = unicode::from_lossy(raw);
      raw = mended;
    }
    out_ += '"';
    for (char c : raw) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\t': out_ += "\\t"; break;
        case '\n': out_ += "\\n"; break;
        case '\f': out_ += "\\f"; break;
        case '\r': out_ += "\\r"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out_ += "\\u00";
            out_ += kHex[(c >> 4) & 0xF];
            out_ += kHex[c & 0xF];
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
  }

  // Shortest form that reads back to the same double, always with a fraction or an exponent.
  void append_seconds(double value) {
    if (!std::isfinite(value)) {
      out_ += "null";
      return;
    }
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    out_ += digits;
    if (digits.find_first_of(".e") == std::string_view::npos) out_ += ".0";
  }

  std::string out_;
};

std::string_view lang_word(SpokenLang lang) { return lang == SpokenLang::ja ? "ja" : "vi"; }

struct Formatter {
  std::string operator()(const Ready& e) const { return Line("ready").number("loadMs", e.load_ms).done(); }
  std::string operator()(const NeedKey&) const { return Line("needKey").done(); }
  std::string operator()(const Waiting& e) const {
    return Line("waiting").optional_number("retrySecs", e.retry_secs).done();
  }
  std::string operator()(const Retrying& e) const {
    return Line("retrying").text("message", e.message).optional_number("code", e.code).done();
  }
  std::string operator()(const Source& e) const {
    return Line("source")
        .text("app", e.app)
        .number("pid", e.pid)
        .text("mode", e.mode == SourceMode::process ? "process" : "device")
        .text_or_null("device", e.device)
        .done();
  }
  std::string operator()(const Partial& e) const { return Line("partial").text("text", e.text).done(); }
  std::string operator()(const Final& e) const {
    std::optional<std::string> lang;
    if (e.lang) lang = std::string(lang_word(*e.lang));
    return Line("final")
        .number("seq", e.seq)
        .text("text", e.text)
        .text_or_null("lang", lang)
        .seconds("start", e.start)
        .seconds("end", e.end)
        .done();
  }
  std::string operator()(const Translation& e) const {
    return Line("translation").number("seq", e.seq).text("text", e.text).boolean("done", e.done).done();
  }
  std::string operator()(const Silent& e) const { return Line("silent").number("secs", e.secs).done(); }
  std::string operator()(const Muted& e) const { return Line("muted").boolean("muted", e.muted).done(); }
  std::string operator()(const Paused&) const { return Line("paused").done(); }
  std::string operator()(const Resumed&) const { return Line("resumed").done(); }
  std::string operator()(const ErrorEvent& e) const {
    return Line("error").text("message", e.message).optional_number("code", e.code).done();
  }
  std::string operator()(const Stopped&) const { return Line("stopped").done(); }
};

std::recursive_mutex& stdout_lock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

std::string format_event(const Event& event) { return std::visit(Formatter{}, event); }

void write_event(const Event& event) {
  std::lock_guard guard(stdout_lock());
  std::string line = format_event(event);
  line += '\n';
  bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  if (!written || std::fflush(stdout) != 0) std::_Exit(0);
}

}  // namespace tolvenmarch::protocol
