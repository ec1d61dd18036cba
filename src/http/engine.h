// The HTTP engine: one libcurl multi handle driven by one named thread ("http-engine"), shared by
// every HTTP user of the program (AI vendors, model lists, the cloud, updates). Connections are
// pooled and reused across requests (kept 300 s idle, TCP keep-alive 30 s), HTTP/2 is used over TLS
// when the server offers it, and an answer's body reaches its handlers chunk by chunk as it arrives.
//
// Safety rules every request passes before anything is sent:
//   - https only; plain http only to a loopback host (127.0.0.1, ::1, localhost) for local fakes;
//   - header names and values with control characters are refused (no header injection);
//   - redirects are never followed, so a key in a header can never travel to another host.
//
// Handlers run on the engine thread, in order (status, data…, end), never concurrently, and must be
// short: hand longer work to another executor. `end` is called exactly once per started request,
// also for a refused request or a cancel. Nothing else of the request runs after `end`. After
// `shutdown` a request ends at once, on the thread that starts it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tolvenmarch::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // The whole exchange (connect, headers, body); zero means no limit of its own.
  std::chrono::milliseconds total_limit{0};
  // Ends the exchange as a time-out once less than one byte a second has arrived for this long
  // (a stalled server); zero means no such limit.
  std::chrono::seconds idle_limit{0};
  // Opening the connection (TLS included); zero means the engine's own connect limit.
  std::chrono::milliseconds connect_limit{0};
  // Refuse a body longer than this many bytes (zero: no limit).
  std::size_t max_body_bytes = 0;
};

struct Failure {
  enum class Kind {
    timeout,    // the connect time-out or the request's own total limit ran out
    network,    // no connection, TLS failure, broken stream, body too long
    cancelled,  // the request's handle was cancelled
    refused,    // the request itself was not allowed (scheme, host, header); nothing was sent
  };
  Kind kind = Kind::network;
  // One line naming the failure and the request's URL; never holds header values.
  std::string text;
};

// What the answer's head says beyond the status.
struct Head {
  long status = 0;
  std::optional<std::uint64_t> declared_length;  // Content-Length, when the answer gives one
  std::optional<std::string> content_length;     // the Content-Length header's value as sent
  std::optional<std::string> redirect_to;        // where a redirect points (never followed here)
};

struct Handlers {
  std::function<void(const Head& head)> on_head;           // optional; once, right before on_status
  std::function<void(long status)> on_status;              // once, before the first data
  std::function<void(std::string_view chunk)> on_data;     // body bytes as they arrive
  std::function<void(std::optional<Failure>)> on_end;      // once; none: the body is complete
};

struct Options {
  std::chrono::milliseconds connect_limit{10'000};
  std::chrono::seconds idle_connection_kept{300};
  std::chrono::seconds keep_alive_time{30};
};

// A started request; cancelling ends it with a `cancelled` failure unless it has already ended.
class RequestHandle {
 public:
  struct State;
  RequestHandle() = default;
  explicit RequestHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void cancel() const;

 private:
  std::shared_ptr<State> state_;
};

// The full answer of `fetch`.
struct Response {
  long status = 0;
  std::string body;
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  struct Impl;
  // Starts the engine thread. The error names what could not be set up.
  static Result<std::shared_ptr<Engine>> create(Options options = {});
  ~Engine();  // shutdown()
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Cancels what is still running (their `end` runs) and joins the engine thread; a request started
  // later ends at once as cancelled, on the caller's thread. Quitting calls it before the runtime's
  // pools stop, as handlers hand work to them and a request in flight keeps its holders (and so
  // this engine) alive. Any thread; on the engine thread itself (from a handler) it does not wait.
  void shutdown();

  // Queues a request; returns at once. Any thread.
  RequestHandle start(Request request, Handlers handlers);

  // The whole answer at once (status and body, whatever the status). Any thread.
  RequestHandle fetch(Request request, std::function<void(tl::expected<Response, Failure>)> done);

  // Requests started and not yet ended.
  std::size_t active() const;

  explicit Engine(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// Why a request may not be sent (scheme, host, header), or nothing when it may.
std::optional<std::string> check_request(const Request& request);

// Whether `host` (as in a URL, brackets allowed) is a loopback name or address.
bool is_loopback_host(std::string_view host);

// Whether the text holds a control character (below 0x20, or 0x7f).
bool has_control_characters(std::string_view text);

}  // namespace tolvenmarch::http
