#include "shell/bridge.h"

#include "shell/window.h"
#include "util/log.h"

namespace tolvenmarch::shell {

namespace {

auto logger() { return log::get("tolvenmarch_lib::shell"); }

constexpr std::string_view kShellPrefix = "shell:";

// A window call's answer: null when it was done, else its error.
Result<Json> null_when_done(const Result<void>& done) {
  if (!done) return fail(done.error());
  return Json();
}

}  // namespace

ChannelPtr Invoke::open_channel(std::uint64_t id) const { return std::make_shared<Channel>(*events, caller, id); }

Bridge::Bridge(EventLoop& loop, Events& events) : loop_(loop), events_(events) {}

void Bridge::set_handler(std::shared_ptr<CommandHandler> handler) { handler_ = std::move(handler); }

void Bridge::set_window_lookup(WindowLookup lookup) { window_lookup_ = std::move(lookup); }

void Bridge::receive(const std::shared_ptr<Endpoint>& from, std::string_view text, bool test_peer) {
  if (!require_loop_thread(loop_, "Bridge::receive")) return;
  Json message = Json::parse(text, nullptr, false);
  // Only calls come from pages. Without a usable id there is nobody to answer.
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned() ||
      !message.contains("cmd") || !message["cmd"].is_string()) {
    logger()->warn("a message from the {} page was not a call and was dropped", from->label());
    return;
  }
  Invoke call;
  call.cmd = message["cmd"].get<std::string>();
  Json args = message.contains("args") ? message["args"] : Json::object();
  call.args = args.is_null() ? Json::object() : std::move(args);
  call.label = from->label();
  call.caller = from;
  call.events = &events_;
  call.reply = std::make_shared<Reply>(events_, from, message["id"], call.cmd);
  // Command names only: arguments may hold secrets.
  logger()->debug("{} called {}", call.label, call.cmd);

  if (call.cmd.starts_with(kShellPrefix)) {
    if (!window_call(call, test_peer)) call.reply->reject(Json(fmt::format("Command {} not found", call.cmd)));
    return;
  }
  if (!call.args.is_object()) {
    call.reply->reject(Json(fmt::format("invalid args for command `{}`: the arguments are not an object", call.cmd)));
    return;
  }
  std::string name = call.cmd;
  ReplyPtr reply = call.reply;
  if (!handler_ || !handler_->handle(std::move(call))) reply->reject(Json(fmt::format("Command {} not found", name)));
}

bool Bridge::window_call(const Invoke& call, bool test_peer) {
  const std::string_view name = std::string_view(call.cmd).substr(kShellPrefix.size());
  const Json& args = call.args;
  auto caller = call.caller.lock();
  Window* window = caller ? caller->window() : nullptr;
  auto text_arg = [&](const char* key) -> std::string {
    return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : "";
  };

  if (name == "emit") {
    const Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
    auto sent = events_.emit(text_arg("event"), payload);
    call.reply->answer(null_when_done(sent));
    return true;
  }
  if (name == "is_focused") {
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
  if (name == "snapshot" && test_peer) {
    auto target = window_lookup_ ? window_lookup_(text_arg("label")) : nullptr;
    if (!target) return call.reply->reject(fmt::format("no window `{}`", text_arg("label"))), true;
    target->save_snapshot(text_arg("path"), [reply = call.reply](Result<void> saved) {
      reply->answer(null_when_done(saved));
    });
    return true;
  }
  return false;
}

}  // namespace tolvenmarch::shell
