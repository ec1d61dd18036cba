#include "fakes/fake_vendor.h"

#include <boost/algorithm/string/predicate.hpp>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace tolvenmarch::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::tcp;

Reply Reply::json(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.steps = {Step::write(std::move(body))};
  return reply;
}

// The empty line after a payload ends its event. A payload must be a single line, since a line
// break would split the data field.
Reply Reply::sse(const std::vector<std::string>& payloads) {
  Reply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}};
  for (const auto& payload : payloads) reply.steps.push_back(Step::write("data: " + payload + "\n\n"));
  return reply;
}

// Cuts by bytes, without regard to events or UTF-8 letters: 10 bytes with piece 4 go out as 4, 4
// and 2. The gap comes between pieces, not before the first. piece must be above 0, or the loop
// would not advance.
Reply Reply::sse_pieces(std::string_view text, std::size_t piece, std::chrono::milliseconds gap) {
  Reply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}};
  for (std::size_t at = 0; at < text.size(); at += piece) {
    if (at != 0 && gap.count() > 0) reply.steps.push_back(Step::pause(gap));
    reply.steps.push_back(Step::write(std::string(text.substr(at, piece))));
  }
  return reply;
}

// Not even the status line is sent, and the connection stays open.
Reply Reply::silent() {
  Reply reply;
  reply.head_held = true;
  return reply;
}

// Names are recorded in lower case, so name must be lower case to match. Of repeated headers the
// first is given.
std::optional<std::string> Recorded::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The fields from scripts on are used by both the server's thread and the tests, and only under
// mutex.
struct FakeVendor::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::map<std::string, std::vector<Reply>> scripts;
  std::function<std::optional<Reply>(const Recorded&)> responder;
  std::function<void(const Recorded&)> observer;
  std::vector<Recorded> recorded;
  std::size_t connections = 0;
  std::size_t concurrent = 0;
  std::size_t max_concurrent = 0;
  std::vector<std::chrono::steady_clock::time_point> first_writes;

  // The longest prefix wins: with scripts for /v1 and /v1/me, a request for /v1/me takes the
  // second. An empty list counts as no script. Replies A and B are given as A, B, B and so on,
  // because the last one is not removed.
  Reply pick(const Recorded& record) {
    const std::string& target = record.target;
    std::unique_lock lock(mutex);
    const std::string* best = nullptr;
    for (const auto& [prefix, replies] : scripts) {
      if (target.starts_with(prefix) && !replies.empty() && (best == nullptr || prefix.size() > best->size())) {
        best = &prefix;
      }
    }
    if (best == nullptr) {
      auto answer = responder;
      // The responder runs without the lock, since it may take a lock of its own or call back into
      // the server.
      lock.unlock();
      if (answer) {
        if (auto reply = answer(record)) return *reply;
      }
      return Reply::json(404, R"({"error":{"message":"nothing scripted here"}})");
    }
    auto& replies = scripts[*best];
    Reply reply = replies.front();
    if (replies.size() > 1) replies.erase(replies.begin());
    return reply;
  }

  // Counts a request as being answered for as long as it lives, so leaving answer by an exception
  // takes it off again too.
  struct Busy {
    Impl& impl;
    explicit Busy(Impl& i) : impl(i) {
      std::lock_guard lock(impl.mutex);
      impl.max_concurrent = std::max(impl.max_concurrent, ++impl.concurrent);
    }
    ~Busy() {
      std::lock_guard lock(impl.mutex);
      --impl.concurrent;
    }
  };

  // A reply that scripts its own Content-Length is written plain (its writes go out as they are);
  // every other reply is chunked.
  static bool plain(const Reply& reply) {
    for (const auto& [name, value] : reply.headers) {
      if (boost::iequals(name, "Content-Length")) return true;
    }
    return false;
  }

  static std::string head(const Reply& reply) {
    std::string text = fmt::format("HTTP/1.1 {} {}\r\n", reply.status,
                                   std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(reply.status))));
    for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
    text += plain(reply) ? "\r\n" : "Transfer-Encoding: chunked\r\n\r\n";
    return text;
  }

  // Waits until the server stops.
  static asio::awaitable<void> hang(tcp::socket& socket) {
    // A waiting coroutine holds no thread, so other connections go on. The 24 hours only have to
    // outlast the server.
    asio::steady_timer timer(socket.get_executor(), std::chrono::hours(24));
    co_await timer.async_wait(asio::use_awaitable);
  }

  // Answers one request; false when the connection is to be closed.
  asio::awaitable<bool> answer(tcp::socket& socket, const Reply& reply) {
    Busy busy(*this);
    if (reply.head_held) {
      co_await hang(socket);
      co_return false;
    }
    co_await asio::async_write(socket, asio::buffer(head(reply)), asio::use_awaitable);
    bool first = true;
    for (const auto& step : reply.steps) {
      switch (step.kind) {
        case Step::Kind::write: {
          // An empty chunk would read as the end mark of a chunked body and cut the reply short.
          if (step.bytes.empty()) break;
          if (first) {
            first = false;
            // Taken just before the first body bytes go out, once per reply. The lock ends with
            // this block, ahead of the co_await.
            std::lock_guard lock(mutex);
            first_writes.push_back(std::chrono::steady_clock::now());
          }
          // A chunk is its size in hexadecimal, a line break, the bytes and a line break: one of
          // 26 bytes begins with 1a.
          std::string chunk = plain(reply) ? step.bytes : fmt::format("{:x}\r\n", step.bytes.size()) + step.bytes + "\r\n";
          co_await asio::async_write(socket, asio::buffer(chunk), asio::use_awaitable);
          break;
        }
        case Step::Kind::pause: {
          asio::steady_timer timer(socket.get_executor(), step.wait);
          co_await timer.async_wait(asio::use_awaitable);
          break;
        }
        case Step::Kind::close:
          // A chunked body is left without its end mark, so the client sees it broken off.
          socket.close();
          co_return false;
        case Step::Kind::hang:
          co_await hang(socket);
          co_return false;
      }
    }
    if (!plain(reply)) co_await asio::async_write(socket, asio::buffer(std::string_view("0\r\n\r\n")), asio::use_awaitable);
    co_return true;
  }

  asio::awaitable<void> session(tcp::socket socket) {
    // Kept across requests, because a read may already take in the start of the next one.
    beast::flat_buffer buffer;
    try {
      for (;;) {
        bhttp::request<bhttp::string_body> request;
        co_await bhttp::async_read(socket, buffer, request, asio::use_awaitable);
        Recorded record;
        record.method = std::string(request.method_string());
        record.target = std::string(request.target());
        record.body = request.body();
        for (const auto& field : request) {
          std::string name(field.name_string());
          // std::tolower is undefined for negative values, hence the unsigned parameter.
          std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
          record.headers.emplace_back(std::move(name), std::string(field.value()));
        }
        // Picked before the request is recorded: once wait_for_requests returns, the replies to
        // the counted requests are chosen, and a change of state affects later ones.
        Reply reply = pick(record);
        std::function<void(const Recorded&)> watch;
        {
          std::lock_guard lock(mutex);
          watch = observer;
          recorded.push_back(record);
        }
        // Called through a copy and without the lock, so the observer can use the server's
        // methods. It runs before the answer goes out.
        if (watch) watch(record);
        arrived.notify_all();
        if (!co_await answer(socket, reply)) co_return;
        if (!request.keep_alive()) co_return;
      }
    } catch (const std::exception&) {
      // The client went away; nothing to answer.
    }
  }

  asio::awaitable<void> accept() {
    for (;;) {
      // as_tuple hands an error back as a value instead of throwing it.
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      socket.set_option(tcp::no_delay(true), error);  // each scripted write leaves at once
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      // A coroutine for each connection, so one that hangs does not keep others from being
      // accepted.
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

FakeVendor::FakeVendor() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system choose a free port, so several servers can run side by side; port()
  // reads it back.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Spawned before the thread starts, because io.run returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeVendor::~FakeVendor() {
  // stop makes run return with waits still pending, a hang's 24 hours among them. The thread uses
  // Impl, so it is joined before Impl goes.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FakeVendor::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeVendor::origin() const { return fmt::format("http://127.0.0.1:{}", port()); }

void FakeVendor::on(std::string prefix, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  // Replaces what is left of an earlier script for the same prefix; an empty list takes the script
  // out of use.
  impl_->scripts[std::move(prefix)] = std::move(replies);
}

void FakeVendor::respond(std::function<std::optional<Reply>(const Recorded&)> responder) {
  std::lock_guard lock(impl_->mutex);
  impl_->responder = std::move(responder);
}

void FakeVendor::observe(std::function<void(const Recorded&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

std::vector<Recorded> FakeVendor::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t FakeVendor::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

bool FakeVendor::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // True at once when enough requests have already arrived, false when the limit passes first. The
  // wait releases the lock, so the server can go on recording.
  return impl_->arrived.wait_for(lock, limit, [&] { return impl_->recorded.size() >= count; });
}

std::size_t FakeVendor::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::vector<std::chrono::steady_clock::time_point> FakeVendor::first_body_writes() const {
  std::lock_guard lock(impl_->mutex);
  // One time for each reply that sent body bytes, in the order they began.
  return impl_->first_writes;
}

std::size_t FakeVendor::max_concurrent() const {
  std::lock_guard lock(impl_->mutex);
  // The highest number reached so far, not the present one.
  return impl_->max_concurrent;
}

}  // namespace tolvenmarch::fakes
