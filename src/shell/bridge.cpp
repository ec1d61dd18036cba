/*
 * Reads the messages pages send, turns each into one call and routes it by the prefix of its name:
 * `shell:` calls are served here, `sim:` calls go to a callback and only for a test peer, other
 * names go to the command handler. Messages enter through `receive`, on the loop thread. The id
 * comes first, since an error can be answered only through a Reply that carries it; when parsing
 * fails, a small scanner looks for the id in the raw text instead. The handler, window lookup and
 * dialogs are plugged in through setters, and a call that needs one not yet set is rejected.
 */
#include "shell/bridge.h"

#include <optional>

#include "shell/window.h"
#include "util/json_reader.h"
#include "util/json_writer.h"
#include "util/log_targets.h"

namespace tolvenmarch::shell {

namespace {

constexpr std::string_view kShellPrefix = "shell:";
constexpr std::string_view kSimPrefix = "sim:";

// A window call's answer: null when it was done, else its error.
Result<WireJson> null_when_done(const Result<void>& done) {
  if (!done) return fail(done.error());
  return WireJson();
}

// The id and name of a call whose frame the reader refused, found without parsing the frame: a
// flat scan of the top-level object that steps over nested values by counting brackets, so a frame
// of any depth costs one pass and no recursion.
struct FrameHead {
  // Empty unless the frame shows a plain unsigned integer; without it the frame cannot be
  // answered.
  std::optional<std::uint64_t> id;
  std::string cmd;
};

// Good for one scan: the position only moves forward. It views the text, which must outlive it.
class HeadScanner {
 public:
  explicit HeadScanner(std::string_view text) : text_(text) {}

  // Answers whatever was found before the text stopped making sense.
  // `{"id":7,"cmd":"save","args":[[` gives id 7 and `save`, because only the last value breaks
  // off; with `args` written first, the same break would leave both empty.
  FrameHead scan() {
    FrameHead head;
    if (!take('{')) return head;
    for (;;) {
      auto key = raw_string();
      if (!key || !take(':')) return head;
      skip_space();
      if (*key == "id") {
        // A refused number such as `-1` leaves the position on a character that is no comma, so
        // the scan ends below and keeps a `cmd` read earlier.
        head.id = unsigned_number();
      } else if (*key == "cmd") {
        // Escapes are not decoded here, so a name holding a backslash is left out rather than
        // reported in its raw spelling.
        if (auto cmd = raw_string(); cmd && cmd->find('\\') == std::string_view::npos) head.cmd = std::string(*cmd);
      } else if (!skip_value()) {
        return head;
      }
      skip_space();
      if (take(',')) continue;
      return head;
    }
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  }
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // A string's text between its quotes, escapes left as written.
  std::optional<std::string_view> raw_string() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    // A backslash as the last character carries the position one past the end, hence `>=` and not
    // `==`.
    if (pos_ >= text_.size()) return std::nullopt;
    return text_.substr(start, pos_++ - start);
  }
  std::optional<std::uint64_t> unsigned_number() {
    std::uint64_t n = 0;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      const unsigned digit = static_cast<unsigned>(text_[pos_++] - '0');
      // Tests before multiplying, so `n` never wraps. With n = 1844674407370955161 a next digit 5
      // gives exactly UINT64_MAX and passes; with 6 the limit drops to 1844674407370955160 and the
      // number is refused.
      if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
    }
    // Refuses no digits at all and leading zeros: `0` passes, `07` does not.
    if (pos_ == start || (pos_ - start > 1 && text_[start] == '0')) return std::nullopt;
    // `1.0` and `1e3` are refused too, in line with `receive`, which takes only an unsigned
    // integer as id.
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) return std::nullopt;
    return n;
  }
  // Steps over one value of any depth; false when the text ends inside it.
  bool skip_value() {
    // Numbers and words are passed character by character until a comma or closing bracket at
    // depth 0, which stays unread for `scan`. For `{"a":[1,"]"]}` the depth goes 1, 2, 1, 0 and
    // the value ends after the last brace.
    std::size_t depth = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        // A string is stepped over whole, so brackets and commas inside it are not counted.
        if (!raw_string()) return false;
        if (depth == 0) return true;
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (depth == 0) return true;  // the end of the enclosing object
        if (--depth == 0) {
          ++pos_;
          return true;
        }
      } else if (depth == 0 && c == ',') {
        return true;
      }
      ++pos_;
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Null for a missing key and for a value that is no object, so callers can look up fields without
// checking the kind first.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

// The one filter of an open-file dialog's call: {name, extensions: [text…]}.
std::optional<platform::FileFilter> only_filter(const json::Value& args) {
  const json::Value* filters = member(args, "filters");
  // No filter and several filters both give none, which the dialog call answers with an error.
  if (!filters || !filters->is_array() || filters->size() != 1) return std::nullopt;
  const json::Value& filter = filters->items().front();
  const json::Value* name = member(filter, "name");
  const json::Value* extensions = member(filter, "extensions");
  if (!name || name->type() != json::Type::string || !extensions || !extensions->is_array()) return std::nullopt;
  platform::FileFilter out{name->as_string(), {}};
  for (const auto& extension : extensions->items()) {
    // One extension that is not text voids the whole filter; an empty list passes.
    if (extension.type() != json::Type::string) return std::nullopt;
    out.extensions.push_back(extension.as_string());
  }
  return out;
}

}  // namespace

ChannelPtr Invoke::open_channel(std::uint64_t id) const { return std::make_shared<Channel>(events->outbox(), caller, id); }

Bridge::Bridge(EventLoop& loop, Events& events) : loop_(loop), events_(events) {}

// Until a handler is set, names without a `shell:` or `sim:` prefix are answered as not found.
void Bridge::set_handler(std::shared_ptr<CommandHandler> handler) { handler_ = std::move(handler); }

void Bridge::set_window_lookup(WindowLookup lookup) { window_lookup_ = std::move(lookup); }

void Bridge::set_test_peer_calls(TestPeerCalls calls) { test_peer_calls_ = std::move(calls); }

void Bridge::set_file_dialogs(std::shared_ptr<platform::FileDialogs> dialogs) { file_dialogs_ = std::move(dialogs); }

void Bridge::refuse(const std::shared_ptr<Endpoint>& from, std::string_view text, const std::string& why) {
  // `text` has failed the size check or the parser, so it is only scanned, never parsed again.
  FrameHead head = HeadScanner(text).scan();
  if (!head.id) {
    log_targets::shell()->warn("a message from the {} page was not a call and was dropped", from->label());
    return;
  }
  // The error is the reader's, with its position: it never quotes the frame.
  Reply(events_.outbox(), from, *head.id, head.cmd.empty() ? std::string("call") : head.cmd).reject(why);
}

void Bridge::receive(const std::shared_ptr<Endpoint>& from, std::string_view text, bool test_peer) {
  if (!require_loop_thread(loop_, "Bridge::receive")) return;
  // Checked before parsing, so an oversized frame costs no more than the flat scan in `refuse`.
  if (text.size() > kMaxFrameBytes) return refuse(from, text, "the message is too large");
  auto parsed = json::parse(text, json::ParseOptions{.replace_lone_surrogates = true});
  if (!parsed) return refuse(from, text, parsed.error().text());
  // Routing and `args` use this canonical form; `page_args` below is taken from `parsed`, the form
  // before that step.
  const json::Value message = json::canonical(*parsed);
  const json::Value* id = member(message, "id");
  const json::Value* cmd = member(message, "cmd");
  // Only calls come from pages. Without a usable id there is nobody to answer.
  if (!id || id->type() != json::Type::unsigned_integer) {
    log_targets::shell()->warn("a message from the {} page was not a call and was dropped", from->label());
    return;
  }
  Invoke call;
  call.label = from->label();
  call.caller = from;
  call.events = &events_;
  // A `cmd` that is not text becomes an empty name for now, so that the Reply exists and can carry
  // the rejection below.
  call.cmd = cmd && cmd->type() == json::Type::string ? cmd->as_string() : "";
  call.reply = std::make_shared<Reply>(events_.outbox(), from, id->as_u64(), call.cmd);
  if (!cmd || cmd->type() != json::Type::string) {
    call.reply->reject("invalid call: `cmd` is not a string");
    return;
  }
  const json::Value* args = member(message, "args");
  // Missing and null arguments both become an empty object, so a command without arguments passes
  // the object check below.
  call.args = !args || args->is_null() ? json::Value::object() : *args;
  const json::Value* page_args = member(*parsed, "args");
  call.page_args = !page_args || page_args->is_null() ? json::Value::object() : *page_args;
  // Command names only: arguments may hold secrets.
  log_targets::shell()->debug("{} called {}", call.label, call.cmd);

  // Comes before the object check: for window calls, arguments of another kind simply read as
  // missing fields.
  if (call.cmd.starts_with(kShellPrefix)) {
    if (!window_call(call, test_peer)) call.reply->reject(fmt::format("Command {} not found", call.cmd));
    return;
  }
  if (!call.args.is_object()) {
    call.reply->reject(fmt::format("invalid args for command `{}`: the arguments are not an object", call.cmd));
    return;
  }
  if (call.cmd.starts_with(kSimPrefix)) {
    // A page that is no test peer gets the same answer as for an unknown command.
    if (!test_peer || !test_peer_calls_ || !test_peer_calls_(call))
      call.reply->reject(fmt::format("Command {} not found", call.cmd));
    return;
  }
  std::string name = call.cmd;
  // Name and reply are copied out first because `call` is moved into the handler, yet a false
  // answer still has to be rejected here.
  ReplyPtr reply = call.reply;
  if (!handler_ || !handler_->handle(std::move(call))) reply->reject(fmt::format("Command {} not found", name));
}

// The result says whether the name is known, not whether the call succeeded. On false `receive`
// rejects the call, so each path that returns true must have answered or passed the reply on.
bool Bridge::window_call(const Invoke& call, bool test_peer) {
  const std::string_view name = std::string_view(call.cmd).substr(kShellPrefix.size());
  const json::Value& args = call.args;
  // Either can be null: the page may be gone by now, or may have no window. Holding `caller` keeps
  // the endpoint alive while its window is used.
  auto caller = call.caller.lock();
  Window* window = caller ? caller->window() : nullptr;
  // Missing and non-text arguments both read as empty text, which is left to the checks of each
  // call.
  auto text_arg = [&](std::string_view key) -> std::string {
    const json::Value* v = member(args, key);
    return v && v->type() == json::Type::string ? v->as_string() : "";
  };

  if (name == "ready") {
    if (window) log_targets::shell()->info("the {} page is ready", window->label());
    if (caller) events_.mark_ready(caller.get());
    call.reply->resolve(WireJson());
    return true;
  }
  if (name == "listen") {
    const json::Value* on = member(args, "on");
    const std::string event = text_arg("event");
    // The comma runs the rejection, then returns true: the name was known though the call failed.
    if (!valid_event_name(event)) return call.reply->reject(fmt::format("invalid event name `{}`", event)), true;
    if (!on || on->type() != json::Type::boolean) return call.reply->reject("`on` is not a boolean"), true;
    if (caller) events_.set_listening(caller.get(), event, on->as_bool());
    call.reply->resolve(WireJson());
    return true;
  }
  if (name == "emit") {
    const json::Value* payload = member(args, "payload");
    auto sent = events_.emit(text_arg("event"), payload ? WireJson(*payload) : WireJson());
    call.reply->answer(null_when_done(sent));
    return true;
  }
  if (name == "is_focused") {
    // A page without a window is answered false, not an error.
    call.reply->resolve(window ? window->state().focused : false);
    return true;
  }
  if (name == "start_dragging" || name == "start_resize_dragging") {
    if (!window) return call.reply->reject("this page has no window"), true;
    Result<void> started;
    if (name == "start_dragging") {
      started = window->start_move_drag();
    } else if (auto edge = resize_edge_from_word(text_arg("edge"))) {
      started = window->start_resize_drag(*edge);
    } else {
      started = fail(fmt::format("unknown window edge `{}`", text_arg("edge")));
    }
    call.reply->answer(null_when_done(started));
    return true;
  }
  if (name == "open_file_dialog") {
    open_file_dialog(call);
    return true;
  }
  // Test-bridge only: "shell:window_frame" {label} answers {visible, x, y, width, height, scale,
  // clickThrough} as the window system last reported them, in physical pixels.
  if (name == "window_frame" && test_peer) {
    auto target = window_lookup_ ? window_lookup_(text_arg("label")) : nullptr;
    if (!target) return call.reply->reject(fmt::format("no window `{}`", text_arg("label"))), true;
    const WindowState state = target->state();
    const PhysicalFrame frame = target->outer_frame_physical();
    json::Writer w;
    w.begin_object();
    w.field("visible", state.visible);
    w.field("x", frame.x);
    w.field("y", frame.y);
    w.field("width", frame.width);
    w.field("height", frame.height);
    w.field("scale", state.scale);
    w.field("clickThrough", state.click_through);
    w.end_object();
    call.reply->resolve(WireJson::from_text(w.take()));
    return true;
  }
  if (name == "snapshot" && test_peer) {
    auto target = window_lookup_ ? window_lookup_(text_arg("label")) : nullptr;
    if (!target) return call.reply->reject(fmt::format("no window `{}`", text_arg("label"))), true;
    // The answer is sent from the callback, which holds its own share of the reply because `call`
    // is only a reference and may be gone by then.
    target->save_snapshot(text_arg("path"), [reply = call.reply](Result<void> saved) {
      reply->answer(null_when_done(saved));
    });
    return true;
  }
  // Also reached by `window_frame` and `snapshot` when the caller is no test peer, so they too are
  // reported as not found.
  return false;
}

void Bridge::open_file_dialog(const Invoke& call) {
  if (!file_dialogs_) {
    call.reply->reject("file dialogs are not available");
    return;
  }
  auto filter = only_filter(call.args);
  if (!filter) {
    call.reply->reject("the file dialog takes exactly one filter");
    return;
  }
  const json::Value* title = member(call.args, "title");
  platform::OpenDialog dialog{title && title->type() == json::Type::string ? title->as_string() : "",
                              std::move(*filter), call.label};
  // No path is answered with null, not an error, so the page must tell the two apart.
  file_dialogs_->choose_open_file(std::move(dialog), [reply = call.reply](std::optional<std::filesystem::path> path) {
    reply->resolve(path ? WireJson(path->string()) : WireJson());
  });
}

}  // namespace tolvenmarch::shell
