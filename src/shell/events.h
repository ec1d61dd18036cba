// Events and channels: how the program speaks to the pages besides answering commands.
//
// Every message to a page is queued on the event loop and handed over there, so each page gets its
// messages in the order they were sent, also when the senders run on different threads. Senders
// never wait for a page and never fail for a missing or closed page. Payloads are WireJson (text
// written by json::Writer): pass a record, a plain value or a free-form value and it converts.
//
//   app.events().emit("history:changed", WireJson());
//   app.events().emit_to("popup", "popup:open", request);      // a record with write_json
//   channel->send(stream_event);                               // {"channel", "seq", "message"}
//
// Page readiness: a window's page says it listens by calling "shell:ready" once its listeners are
// attached. Events sent to one window by label before that are held (in order, at most
// kMaxHeldEvents) and delivered when it is ready; events to every window are not held (a page
// that is not listening does not get them). A page that loads again is not ready until it says
// so again. Test-bridge connections are ready at once.
//
// Listening: a web page says which events it has listeners for ("shell:listen" {event, on}) as its
// listeners come and go; from its first word on, events to every window reach it only when it listens
// for them (a running meeting's many `meeting` events go only to the pages that show them). A page
// that has said nothing, such as a test-bridge connection, gets every event; a page that loads again
// has said nothing until it says it again. Events sent to one label are not filtered.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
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
std::string event_message(std::string_view name, const WireJson& payload);

// The way from any thread to the event loop for messages to pages. It is closed when the
// application goes, so a reply or channel kept by a late task is dropped rather than posted to a
// loop that no longer exists. Any thread.
class Outbox {
 public:
  explicit Outbox(EventLoop& loop) : loop_(&loop) {}
  // Queues `job` on the loop; false (and `job` dropped) once closed.
  bool post(Job job);
  // Queues one message for one page; nothing happens when the page has gone.
  void send(std::weak_ptr<Endpoint> endpoint, std::string message);
  // The same for one load of the page (Endpoint::page_load): dropped once the page has loaded again.
  // False when the page had already gone or loaded again at the time of the call.
  bool send_to_load(const std::weak_ptr<Endpoint>& endpoint, std::uint64_t load, std::string message);
  void close();

 private:
  std::mutex mutex_;
  EventLoop* loop_;
};

inline constexpr std::size_t kMaxHeldEvents = 64;

class Events {
 public:
  explicit Events(EventLoop& loop);
  ~Events();  // closes the outbox

  // Any thread. Adds or removes a page; queued like every message, so a page attached after an
  // emit does not get it.
  void attach(std::shared_ptr<Endpoint> endpoint);
  void detach(const Endpoint* endpoint);

  // Loop thread. The page of `endpoint` listens now: events held for it are delivered, in order.
  void mark_ready(const Endpoint* endpoint);
  // Loop thread. The page of `endpoint` is loading again: label-targeted events are held again, and
  // it gets every event until it says what it listens for.
  void mark_loading(const Endpoint* endpoint);
  // Loop thread. The page of `endpoint` has listeners for `name` now (`on`), or no longer.
  void set_listening(const Endpoint* endpoint, std::string_view name, bool on);

  // Any thread. {"event": name, "payload": payload} to every page, or to the pages with `label`.
  // Fails only for a name that valid_event_name refuses.
  Result<void> emit(std::string_view name, const WireJson& payload);
  Result<void> emit_to(std::string_view label, std::string_view name, const WireJson& payload);

  // Any thread. Queues one message for one page; nothing happens when the page has gone.
  void send(std::weak_ptr<Endpoint> endpoint, std::string message);

  const std::shared_ptr<Outbox>& outbox() const { return outbox_; }

  // Loop thread. The pages attached now.
  std::vector<std::shared_ptr<Endpoint>> endpoints() const;

 private:
  struct Page {
    std::shared_ptr<Endpoint> endpoint;
    bool ready = false;
    std::deque<std::string> held;  // label-targeted events waiting for readiness
    bool said_what_it_hears = false;
    std::set<std::string, std::less<>> hears;  // events it has listeners for, once it has said
    bool listens_for(std::string_view name) const { return !said_what_it_hears || hears.contains(name); }
  };
  Result<void> emit_where(std::string_view name, const WireJson& payload, std::string label);
  Page* find(const Endpoint* endpoint);

  EventLoop& loop_;
  std::shared_ptr<Outbox> outbox_;
  std::vector<Page> pages_;  // loop thread only
};

// A channel that a page created for one command call. Messages arrive at the page as
// {"channel": id, "seq": 0, 1, …, "message": message}, each once and in the order sent, as long as
// the page that made the call is loaded: once it loads again (or its web process ends) the channel
// is closed and its messages are dropped.
class Channel {
 public:
  Channel(std::shared_ptr<Outbox> outbox, std::weak_ptr<Endpoint> page, std::uint64_t id);

  std::uint64_t id() const { return id_; }

  // Any thread. Never blocks on the page and never fails.
  void send(const WireJson& message);
  // Any thread. False once the page that made the call has gone or loaded again.
  bool open() const;

 private:
  std::shared_ptr<Outbox> outbox_;
  std::weak_ptr<Endpoint> page_;
  const std::uint64_t load_;
  const std::uint64_t id_;
  std::mutex mutex_;  // keeps the sequence number and the queueing in one step
  std::uint64_t next_seq_ = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

// The reply slot of one command call: answered exactly once, as {"id", "ok": true, "value"} or
// {"id", "ok": false, "error"} (the error a JSON string). A slot dropped without an answer rejects
// the call with "command {name} ended without an answer", so a page never waits forever. An answer
// for a page that has loaded again since the call (a reload, or its web process ended) is dropped
// with a log line: the new load numbers its calls from 1 again. Any thread.
class Reply {
 public:
  // `id`: the call's id as the page wrote it (an unsigned integer).
  Reply(std::shared_ptr<Outbox> outbox, std::weak_ptr<Endpoint> page, std::uint64_t id, std::string command);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // The first answer wins; later ones return false and are dropped.
  bool resolve(const WireJson& value);
  bool reject(std::string_view error);
  bool answer(const Result<WireJson>& result);
  bool answered() const;
  const std::string& command() const { return command_; }

 private:
  bool send(bool ok, const std::string& body);

  std::shared_ptr<Outbox> outbox_;
  std::weak_ptr<Endpoint> page_;
  const std::uint64_t load_;
  const std::uint64_t id_;
  const std::string command_;
  mutable std::mutex mutex_;
  bool answered_ = false;
};

using ReplyPtr = std::shared_ptr<Reply>;

}  // namespace tolvenmarch::shell
