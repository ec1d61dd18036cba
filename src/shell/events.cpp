#include "shell/events.h"

#include "util/log.h"

namespace tolvenmarch::shell {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string event_message(std::string_view name, const Json& payload) {
  Json message = Json::object();
  message["event"] = std::string(name);
  message["payload"] = payload;
  return to_text(message);
}

Events::Events(EventLoop& loop) : loop_(loop) {}

void Events::attach(std::shared_ptr<Endpoint> endpoint) {
  loop_.post([this, endpoint = std::move(endpoint)] { endpoints_.push_back(endpoint); });
}

void Events::detach(const Endpoint* endpoint) {
  loop_.post([this, endpoint] {
    std::erase_if(endpoints_, [&](const auto& e) { return e.get() == endpoint; });
  });
}

Result<void> Events::emit(std::string_view name, const Json& payload) { return emit_where(name, payload, {}); }

Result<void> Events::emit_to(std::string_view label, std::string_view name, const Json& payload) {
  if (label.empty()) return fail("a window label is empty");
  return emit_where(name, payload, std::string(label));
}

Result<void> Events::emit_where(std::string_view name, const Json& payload, std::string label) {
  if (!valid_event_name(name)) return fail(fmt::format("invalid event name `{}`", name));
  loop_.post([this, text = event_message(name, payload), label = std::move(label)] {
    // A page may detach itself while it takes a message: walk a copy.
    auto targets = endpoints_;
    for (const auto& endpoint : targets) {
      if (label.empty() || endpoint->label() == label) endpoint->deliver(text);
    }
  });
  return {};
}

void Events::send(std::weak_ptr<Endpoint> endpoint, std::string message) {
  loop_.post([endpoint = std::move(endpoint), message = std::move(message)] {
    if (auto page = endpoint.lock()) page->deliver(message);
  });
}

std::vector<std::shared_ptr<Endpoint>> Events::endpoints() const {
  if (!require_loop_thread(loop_, "Events::endpoints")) return {};
  return endpoints_;
}

Channel::Channel(Events& events, std::weak_ptr<Endpoint> page, std::uint64_t id)
    : events_(events), page_(std::move(page)), id_(id) {}

void Channel::send(const Json& message) {
  std::lock_guard lock(mutex_);
  Json envelope = Json::object();
  envelope["channel"] = id_;
  envelope["seq"] = next_seq_++;
  envelope["message"] = message;
  events_.send(page_, to_text(envelope));
}

Reply::Reply(Events& events, std::weak_ptr<Endpoint> page, Json id, std::string command)
    : events_(events), page_(std::move(page)), id_(std::move(id)), command_(std::move(command)) {}

Reply::~Reply() {
  bool answered;
  {
    std::lock_guard lock(mutex_);
    answered = answered_;
  }
  if (!answered) reject(Json(fmt::format("command {} ended without an answer", command_)));
}

bool Reply::resolve(const Json& value) { return send(true, value); }

bool Reply::reject(const Json& error) { return send(false, error); }

bool Reply::answer(const Result<Json>& result) {
  return result ? resolve(*result) : reject(Json(result.error()));
}

bool Reply::send(bool ok, const Json& body) {
  std::lock_guard lock(mutex_);
  if (answered_) {
    log::get("tolvenmarch_lib::shell")->debug("a second answer to {} was dropped", command_);
    return false;
  }
  answered_ = true;
  Json message = Json::object();
  message["id"] = id_;
  message["ok"] = ok;
  message[ok ? "value" : "error"] = body;
  events_.send(page_, to_text(message));
  return true;
}

}  // namespace tolvenmarch::shell
