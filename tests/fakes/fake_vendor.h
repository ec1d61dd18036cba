// A fake AI vendor on 127.0.0.1: a small HTTP/1.1 server (Beast) with scripted answers, for tests
// and benchmarks of the HTTP engine and the vendor back ends. Each answer is a status, headers and a
// body written as scripted steps in chunked encoding (or plain, when the reply scripts its own
// Content-Length): pieces cut anywhere (so a character or an event can be split across writes), pauses, a close in the middle of the body, or a hang until the
// server stops. Every request is recorded (method, target, headers, body), and the server counts
// connections and how many requests were being answered at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvenmarch::fakes {

struct Step {
  enum class Kind { write, pause, close, hang };
  Kind kind = Kind::write;
  std::string bytes;
  std::chrono::milliseconds wait{0};

  static Step write(std::string bytes) { return {Kind::write, std::move(bytes), {}}; }
  static Step pause(std::chrono::milliseconds wait) { return {Kind::pause, {}, wait}; }
  static Step close() { return {Kind::close, {}, {}}; }
  static Step hang() { return {Kind::hang, {}, {}}; }
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Step> steps;
  // The head waits until the server stops: a service that takes the request and never starts its
  // answer (steps are not used).
  bool head_held = false;

  // A whole JSON body.
  static Reply json(int status, std::string body);
  // A server-sent-event stream: one write per event, each "data: {payload}\n\n".
  static Reply sse(const std::vector<std::string>& payloads);
  // The same stream text, cut into writes of `piece` bytes with `gap` between them.
  static Reply sse_pieces(std::string_view text, std::size_t piece, std::chrono::milliseconds gap);
  // A reply whose head never comes (head_held).
  static Reply silent();
};

struct Recorded {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  // The first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view name) const;
};

class FakeVendor {
 public:
  FakeVendor();   // listens on 127.0.0.1 with a free port
  ~FakeVendor();  // stops answering; hanging answers end with the connection
  FakeVendor(const FakeVendor&) = delete;
  FakeVendor& operator=(const FakeVendor&) = delete;

  std::uint16_t port() const;
  std::string origin() const;  // "http://127.0.0.1:PORT"

  // Requests whose target begins with `prefix` take these replies in order; the last one repeats.
  // The longest matching prefix wins. Unmatched requests get 404 with a JSON error body.
  void on(std::string prefix, std::vector<Reply> replies);
  // Answers the requests that no script matches (none: the 404 above). Runs on the server's thread.
  void respond(std::function<std::optional<Reply>(const Recorded&)> responder);
  // Called with every request as it is recorded, on the server's thread.
  void observe(std::function<void(const Recorded&)> observer);

  std::vector<Recorded> requests() const;
  std::size_t request_count() const;
  // Waits (up to `limit`) until at least `count` requests have arrived.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  std::size_t connections() const;
  // When each answer's first body byte was handed to the socket, in answer order.
  std::vector<std::chrono::steady_clock::time_point> first_body_writes() const;
  std::size_t max_concurrent() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvenmarch::fakes
