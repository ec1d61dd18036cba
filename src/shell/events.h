// Events and channels: how the program speaks to the pages besides answering commands.
//
// Every message to a page is queued on the event loop and handed over there, so each page gets its
// messages in the order they were sent, also when the senders run on different threads. Senders
// never wait for a page and never fail for a missing or closed page.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/endpoint.h"
#include "shell/event_loop.h"
#include "shell/json.h"
#include "util/result.h"

namespace tolvenmarch::shell {

// Event names hold letters, digits, '-', '/', ':' and '_' only, and are not empty.
bool valid_event_name(std::string_view name);

// The text of one event as a page gets it: {"event": name, "payload": payload}.
std::string event_message(std::string_view name, const Json& payload);

class Events {
 public:
  explicit Events(EventLoop& loop);

  // Any thread. Adds or removes a page; queued like every message, so a page attached after an
  // emit does not get it.
  void attach(std::shared_ptr<Endpoint> endpoint);
  void detach(const Endpoint* endpoint);

  // Any thread. {"event": name, "payload": payload} to every page, or to the pages with `label`.
  // Fails only for a name that valid_event_name refuses.
  Result<void> emit(std::string_view name, const Json& payload);
  Result<void> emit_to(std::string_view label, std::string_view name, const Json& payload);

  // Any thread. Queues one message for one page; nothing happens when the page has gone.
  void send(std::weak_ptr<Endpoint> endpoint, std::string message);

  // Loop thread. The pages attached now.
  std::vector<std::shared_ptr<Endpoint>> endpoints() const;

 private:
  Result<void> emit_where(std::string_view name, const Json& payload, std::string label);

  EventLoop& loop_;
  std::vector<std::shared_ptr<Endpoint>> endpoints_;  // loop thread only
};

// A channel that a page created for one command call. Messages arrive at the page as
// {"channel": id, "seq": 0, 1, …, "message": message}, each once and in the order sent.
class Channel {
 public:
  Channel(Events& events, std::weak_ptr<Endpoint> page, std::uint64_t id);

  std::uint64_t id() const { return id_; }

  // Any thread. Never blocks on the page and never fails.
  void send(const Json& message);

 private:
  Events& events_;
  std::weak_ptr<Endpoint> page_;
  const std::uint64_t id_;
  std::mutex mutex_;  // keeps the sequence number and the queueing in one step
  std::uint64_t next_seq_ = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

// The reply slot of one command call: answered exactly once, as {"id", "ok": true, "value"} or
// {"id", "ok": false, "error"}. A slot dropped without an answer rejects the call, so a page never
// waits forever. Any thread.
class Reply {
 public:
  Reply(Events& events, std::weak_ptr<Endpoint> page, Json id, std::string command);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // The first answer wins; later ones return false and are dropped.
  bool resolve(const Json& value);
  bool reject(const Json& error);
  bool answer(const Result<Json>& result);

 private:
  bool send(bool ok, const Json& body);

  Events& events_;
  std::weak_ptr<Endpoint> page_;
  const Json id_;
  const std::string command_;
  std::mutex mutex_;
  bool answered_ = false;
};

using ReplyPtr = std::shared_ptr<Reply>;

}  // namespace tolvenmarch::shell
