/*
 * Turns events into JSON lines and puts them on a stream. format_event dispatches on the variant
 * to Formatter, whose overloads start a writer with begin, add their members and close it with
 * finish. write_event_line formats and writes under one process-wide mutex, the same one that
 * hold_output hands out, so lines from several threads do not mix.
 */
#include "protocol.h"

#include <cstdio>
#include <mutex>

#include "util/json_writer.h"

namespace tolvenmarch::protocol {
namespace {

// Starts an event object with its `type`; absent optional members are left out.
json::Writer begin(std::string_view type) {
  json::Writer w(json::Absent::omit);
  w.begin_object();
  w.field("type", type);
  return w;
}

std::string finish(json::Writer& w) {
  w.end_object();
  return w.take();
}

// A member that is always present and null when it has no value.
template <class T>
void nullable(json::Writer& w, std::string_view name, const std::optional<T>& value) {
  // Key and value are written apart so that an absent device reads null, whereas field() leaves
  // out an absent `code`.
  w.key(name);
  w.value(value);
}

// An Event alternative without an overload here fails to compile, since std::visit needs one for
// each type.
struct Formatter {
  std::string operator()(const Ready& e) const { return with_one("ready", "loadMs", e.load_ms); }
  std::string operator()(const NeedKey&) const { return simple("needKey"); }
  std::string operator()(const Waiting& e) const { return with_one("waiting", "retrySecs", e.retry_secs); }
  std::string operator()(const Retrying& e) const { return with_message("retrying", e.message, e.code); }
  std::string operator()(const Source& e) const {
    auto w = begin("source");
    w.field("app", e.app);
    w.field("pid", e.pid);
    w.field("mode", e.mode == SourceMode::process ? "process" : "device");
    nullable(w, "device", e.device);
    return finish(w);
  }
  std::string operator()(const Partial& e) const { return with_one("partial", "text", e.text); }
  std::string operator()(const Final& e) const {
    auto w = begin("final");
    w.field("seq", e.seq);
    w.field("text", e.text);
    std::optional<std::string_view> lang;
    // Any value but ja is written as "vi", so a further SpokenLang needs its own branch here.
    if (e.lang) lang = *e.lang == SpokenLang::ja ? "ja" : "vi";
    nullable(w, "lang", lang);
    w.field("start", e.start);
    w.field("end", e.end);
    return finish(w);
  }
  std::string operator()(const Translation& e) const {
    auto w = begin("translation");
    w.field("seq", e.seq);
    w.field("text", e.text);
    w.field("done", e.done);
    return finish(w);
  }
  std::string operator()(const Silent& e) const { return with_one("silent", "secs", e.secs); }
  std::string operator()(const Muted& e) const { return with_one("muted", "muted", e.muted); }
  std::string operator()(const Paused&) const { return simple("paused"); }
  std::string operator()(const Resumed&) const { return simple("resumed"); }
  std::string operator()(const ErrorEvent& e) const { return with_message("error", e.message, e.code); }
  std::string operator()(const Stopped&) const { return simple("stopped"); }

 private:
  template <class T>
  static std::string with_one(std::string_view type, std::string_view name, const T& value) {
    auto w = begin(type);
    w.field(name, value);
    return finish(w);
  }
  static std::string simple(std::string_view type) {
    auto w = begin(type);
    return finish(w);
  }
  static std::string with_message(std::string_view type, const std::string& message,
                                  const std::optional<std::uint16_t>& code) {
    auto w = begin(type);
    w.field("message", message);
    w.field("code", code);
    return finish(w);
  }
};

// Recursive so that a thread holding the output through hold_output can still write events; a
// plain mutex would block it on itself.
std::recursive_mutex& stdout_lock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

std::unique_lock<std::recursive_mutex> hold_output() { return std::unique_lock(stdout_lock()); }

std::string format_event(const Event& event) { return std::visit(Formatter{}, event); }

bool write_event_line(std::FILE* out, const Event& event) {
  std::lock_guard guard(stdout_lock());
  std::string line = format_event(event);
  // Joined to the text before the write, so that a single fwrite carries the whole line.
  line += '\n';
  bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
  // The flush stands on the left so that it runs even after a short write; true needs both to
  // succeed.
  return std::fflush(out) == 0 && written;
}

}  // namespace tolvenmarch::protocol
