/*
 * Runs a WebSocket in a blocking style on top of asynchronous operations. The connector picks
 * plain TCP or TLS and opens a connection with an I/O context of its own; each operation is
 * started and the context is then run on the caller's thread until a flag is set or a deadline
 * passes. A send, connect or close that runs out of time drops the socket, and the connection is
 * then finished for good. A read that runs out of time stays pending, and a later read collects
 * its result. Handlers write to locals or members, so they must have run before those go away.
 */
#include "soniox_connection.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

namespace tolvenmarch::soniox {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Deadline = std::chrono::steady_clock::time_point;

constexpr std::string_view kNoAnswer = "Soniox did not answer in time";

Deadline deadline_after(std::chrono::milliseconds limit) { return std::chrono::steady_clock::now() + limit; }

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  error_code ec;
  auto address = asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

std::string close_code_name(std::uint16_t code) {
  switch (code) {
    case websocket::close_code::normal: return "normal";
    case websocket::close_code::going_away: return "going_away";
    case websocket::close_code::protocol_error: return "protocol_error";
    case websocket::close_code::unknown_data: return "unknown_data";
    case websocket::close_code::bad_payload: return "bad_payload";
    case websocket::close_code::policy_error: return "policy_error";
    case websocket::close_code::too_big: return "too_big";
    case websocket::close_code::needs_extension: return "needs_extension";
    case websocket::close_code::internal_error: return "internal_error";
    case websocket::close_code::service_restart: return "service_restart";
    case websocket::close_code::try_again_later: return "try_again_later";
    // A code without a name is shown as its number, so 4001 becomes "4001".
    default: return std::to_string(code);
  }
}

std::string render_close(const websocket::close_reason& reason) {
  // The peer sent a close frame with no status. A normal close with the reason bye is rendered as
  // Some(normal "bye").
  if (reason.code == websocket::close_code::none) return "None";
  return fmt::format("Some({} \"{}\")", close_code_name(reason.code), std::string_view(reason.reason.data(), reason.reason.size()));
}

// A failure of the WebSocket layer itself (a reply too large, a broken frame) says that the
// server's reply was at fault; other failures (the network) are the system's own description.
Failure describe(const error_code& ec) {
  // The closed error serves only to get at the category that the WebSocket layer's errors share;
  // the comparison is by category, not by that one error.
  bool websocket_fault = ec.category() == websocket::make_error_code(websocket::error::closed).category();
  if (websocket_fault) return Failure{fmt::format("Soniox sent a reply that could not be read: {}", ec.message()), {}};
  return Failure{ec.message(), {}};
}

// Stream is the plain TCP stream or the TLS stream over it. The places where they differ are
// chosen at compile time, since the plain one has no TLS layer to call.
template <class Stream>
class BeastConnection final : public Connection {
 public:
  BeastConnection(std::unique_ptr<asio::io_context> io, std::unique_ptr<ssl::context> tls, Limits limits)
      : io_(std::move(io)), tls_(std::move(tls)), limits_(limits) {
    // On the plain path tls_ is null, so it is dereferenced only in the other branch.
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      ws_ = std::make_unique<websocket::stream<Stream>>(*io_);
    } else {
      ws_ = std::make_unique<websocket::stream<Stream>>(*io_, *tls_);
    }
    ws_->read_message_max(kMaxReplyBytes);
  }

  ~BeastConnection() override {
    // Closing the socket makes a pending read or wake wait complete with an error. Their handlers
    // use this object, so they are run here while its members still exist; the restart is needed
    // because a stopped context would run nothing.
    drop_socket();
    io_->restart();
    io_->run();  // lets every handler still waiting on this connection finish
  }

  Outcome<void> open(const Endpoint& endpoint) {
    // One deadline covers all the steps: if resolving takes 3 of 8 seconds, connecting, TLS and
    // the upgrade share the remaining 5.
    const Deadline deadline = deadline_after(limits_.connect);
    tcp::resolver resolver(*io_);
    tcp::resolver::results_type addresses;
    error_code ec;
    bool done = false;
    resolver.async_resolve(endpoint.host, endpoint.port, [&](error_code e, tcp::resolver::results_type r) {
      ec = e;
      addresses = std::move(r);
      done = true;
    });
    if (!run_until(done, deadline)) {
      resolver.cancel();
      // The handler refers to locals of this method, so it has to run before the return.
      finish(done);
      return tl::unexpected(Failure{std::string(kNoAnswer), {}});
    }
    if (ec) return tl::unexpected(describe(ec));

    done = false;
    beast::get_lowest_layer(*ws_).async_connect(addresses, [&](error_code e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    if (auto waited = wait(done, deadline, ec); !waited) return waited;

    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      SSL* ssl_handle = ws_->next_layer().native_handle();
      // The server name extension carries host names, not literal addresses, so it is left out for
      // an address.
      if (!is_ip_address(endpoint.host)) SSL_set_tlsext_host_name(ssl_handle, endpoint.host.c_str());
      ws_->next_layer().set_verify_mode(ssl::verify_peer);
      // The chain alone would accept a valid certificate for some other host; this also requires
      // it to name the one asked for. It is set before the handshake, which does the checking.
      ws_->next_layer().set_verify_callback(ssl::host_name_verification(endpoint.host));
      done = false;
      ws_->next_layer().async_handshake(ssl::stream_base::client, [&](error_code e) {
        ec = e;
        done = true;
      });
      if (auto waited = wait(done, deadline, ec); !waited) return waited;
    }

    websocket::response_type response;
    done = false;
    std::string host = endpoint.host;
    // The port goes into the Host header only when it is not the scheme's default: localhost with
    // port 9000 over ws gives "localhost:9000", with port 80 just "localhost".
    if (endpoint.port != (endpoint.secure ? "443" : "80")) host += ":" + endpoint.port;
    ws_->async_handshake(response, host, endpoint.path, [&](error_code e) {
      ec = e;
      done = true;
    });
    // wait() is not used here because a declined upgrade needs its HTTP status read from the
    // response before the error is turned into a Failure.
    if (!run_until(done, deadline)) {
      drop_socket();
      finish(done);
      return tl::unexpected(Failure{std::string(kNoAnswer), {}});
    }
    if (ec == websocket::error::upgrade_declined) {
      auto status = static_cast<std::uint16_t>(response.result_int());
      Failure failure{ec.message(), {}};
      // Only these three statuses are passed on as a refusal. A 503, for instance, leaves
      // refused_status empty and is an ordinary failure with a message.
      if (status == 401 || status == 402 || status == 403) failure.refused_status = status;
      return tl::unexpected(failure);
    }
    if (ec) return tl::unexpected(describe(ec));
    return {};
  }

  Outcome<void> send_text(std::string_view text) override {
    // The frame type is a setting on the stream, so it is set before each write; otherwise text
    // after audio would go out as binary.
    ws_->text(true);
    return write(asio::buffer(text.data(), text.size()));
  }

  Outcome<void> send_binary(std::span<const std::uint8_t> bytes) override {
    ws_->binary(true);
    return write(asio::buffer(bytes.data(), bytes.size()));
  }

  Outcome<Incoming> read(int wake_fd) override {
    if (broken_) return tl::unexpected(Failure{"the connection is closed", {}});
    // A read left pending by an earlier call is reused, as a stream allows just one at a time. It
    // may even have completed while a send was running the context, in which case the wait below
    // ends at once.
    if (!reading_) start_read();
    if (wake_fd >= 0) watch(wake_fd);
    run_until([&] { return read_done_ || woken_; }, deadline_after(limits_.read_wait));
    // Cleared after the wait rather than before it, so a wake that arrived during a send still
    // cuts this read short.
    woken_ = false;
    // Nothing yet, or only the wake: the read stays pending and no part of a message is lost.
    if (!read_done_) return Incoming{};
    reading_ = false;
    read_done_ = false;
    error_code ec = read_error_;
    // The peer's close frame is a normal result, not a failure, but nothing can be sent or read
    // after it.
    if (ec == websocket::error::closed) {
      broken_ = true;
      return Incoming{Incoming::Kind::closed, render_close(ws_->reason())};
    }
    if (ec) {
      broken_ = true;
      return tl::unexpected(describe(ec));
    }
    Incoming incoming;
    // A binary message leaves the result as nothing, and its bytes are discarded below.
    if (ws_->got_text()) incoming = Incoming{Incoming::Kind::text, beast::buffers_to_string(buffer_.data())};
    // Reads append to the buffer, so without this the next message would follow the text of this
    // one.
    buffer_.consume(buffer_.size());
    return incoming;
  }

  void close(std::chrono::milliseconds limit) override {
    if (broken_) return;
    bool done = false;
    ws_->async_close(websocket::close_reason(), [&](error_code) { done = true; });
    // The shorter limit wins: 15 seconds asked with a send limit of 10 waits at most 10. Past it
    // the socket is dropped, which lets the handler that refers to done finish.
    if (!run_until(done, deadline_after(std::min(limit, limits_.send)))) {
      drop_socket();
      finish(done);
    }
    broken_ = true;
  }

 private:
  static bool is_ip_address(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
  }

  // Ends the next wait when `fd` becomes readable; its reader empties it.
  void watch(int fd) {
    // One wait at a time: a wait not yet fulfilled carries over to later reads.
    if (watching_) return;
    if (!wake_) {
      // The stream descriptor closes what it holds, so it gets a duplicate and the caller keeps
      // its own. The duplicate is made once and used from then on, so callers must pass the same
      // descriptor each time. If duplicating fails, the read just waits its full time.
      int copy = ::dup(fd);
      if (copy < 0) return;
      wake_.emplace(*io_, copy);
    }
    watching_ = true;
    // Readiness is reported without reading anything. Until the owner empties the descriptor, each
    // new wait completes at once.
    wake_->async_wait(asio::posix::descriptor_base::wait_read, [this](error_code) {
      watching_ = false;
      woken_ = true;
    });
  }

  void start_read() {
    reading_ = true;
    read_done_ = false;
    ws_->async_read(buffer_, [this](error_code e, std::size_t) {
      read_error_ = e;
      read_done_ = true;
    });
  }

  Outcome<void> write(asio::const_buffer bytes) {
    if (broken_) return tl::unexpected(Failure{"the connection is closed", {}});
    bool done = false;
    error_code ec;
    ws_->async_write(bytes, [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    if (!run_until(done, deadline_after(limits_.send))) {
      // Part of the frame may already be on the wire, so the stream cannot be used again. The
      // handler and the caller's bytes are also still in use until finish() returns.
      drop_socket();
      finish(done);
      return tl::unexpected(Failure{std::string(kNoAnswer), {}});
    }
    if (ec) {
      broken_ = true;
      return tl::unexpected(describe(ec));
    }
    return {};
  }

  // After a successful wait the operation's own error decides; a wait past the deadline drops the
  // connection and is reported.
  Outcome<void> wait(bool& done, Deadline deadline, const error_code& ec) {
    if (!run_until(done, deadline)) {
      drop_socket();
      finish(done);
      return tl::unexpected(Failure{std::string(kNoAnswer), {}});
    }
    if (ec) return tl::unexpected(describe(ec));
    return {};
  }

  // Runs handlers until `done` is set or the deadline passes; false when it passed.
  bool run_until(const bool& done, Deadline deadline) {
    return run_until([&] { return done; }, deadline);
  }
  template <class Done>
  bool run_until(Done done, Deadline deadline) {
    // The condition is tested before the time, so a result that is already there counts even after
    // the deadline.
    while (!done()) {
      // The context stops when it runs out of work and then runs nothing more until it is
      // restarted.
      if (io_->stopped()) io_->restart();
      // One handler may be just a step of a larger operation, such as part of a TLS exchange, so
      // the loop goes on until the condition holds. Time is up only when no handler ran and the
      // deadline has passed.
      if (io_->run_one_until(deadline) == 0 && !done() && std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
  }

  // Waits for an operation that was cancelled by dropping the socket.
  void finish(bool& done) {
    // There is no deadline here: the caller has already cancelled the operation, so its handler is
    // due. If the context has no work left, the loop ends instead of spinning.
    while (!done) {
      if (io_->stopped()) io_->restart();
      if (io_->run_one() == 0 && !done) break;
    }
  }

  void drop_socket() {
    broken_ = true;
    error_code ignored;
    // This closes the TCP socket beneath TLS and WebSocket without a closing exchange, so pending
    // operations complete with an error. Errors of the close itself do not matter, as broken_
    // already bars further use.
    beast::get_lowest_layer(*ws_).socket().close(ignored);
    if (wake_) wake_->close(ignored);
  }

  // Declared first and so destroyed last: the stream and the wake descriptor below need their
  // context while they are being destroyed.
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<ssl::context> tls_;
  std::unique_ptr<websocket::stream<Stream>> ws_;
  Limits limits_;
  beast::flat_buffer buffer_;
  bool reading_ = false;
  bool read_done_ = false;
  error_code read_error_;
  bool broken_ = false;
  std::optional<asio::posix::stream_descriptor> wake_;
  bool watching_ = false;
  bool woken_ = false;
};

template <class Stream>
Outcome<std::unique_ptr<Connection>> open_connection(const Endpoint& endpoint, const Limits& limits,
                                                     std::unique_ptr<ssl::context> tls) {
  auto connection =
      std::make_unique<BeastConnection<Stream>>(std::make_unique<asio::io_context>(), std::move(tls), limits);
  // On failure the connection is destroyed on return, and its destructor runs any handler still
  // left.
  if (auto opened = connection->open(endpoint); !opened) return tl::unexpected(opened.error());
  return std::unique_ptr<Connection>(std::move(connection));
}

}  // namespace

Endpoint service_endpoint() { return Endpoint{true, std::string(kServiceHost), "443", std::string(kServicePath)}; }

Result<Endpoint> parse_test_url(std::string_view url) {
  Endpoint endpoint;
  if (url.starts_with("wss://")) {
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    endpoint.secure = false;
    url.remove_prefix(5);
  } else {
    return fail("not a ws:// or wss:// address");
  }
  auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  endpoint.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  std::string_view port;
  // An IPv6 address has colons of its own, so it stands in brackets and the port is looked for
  // after them: "[::1]:9000" gives host ::1 and port 9000.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("not a ws:// or wss:// address");
    endpoint.host = std::string(authority.substr(1, close - 1));
    if (authority.substr(close + 1).starts_with(':')) port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    endpoint.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  endpoint.port = port.empty() ? (endpoint.secure ? "443" : "80") : std::string(port);
  if (endpoint.port.find_first_not_of("0123456789") != std::string::npos) return fail("not a ws:// or wss:// address");
  if (!is_loopback_host(endpoint.host)) return fail("not a loopback address");
  return endpoint;
}

Endpoint speech_endpoint(const env::Env& env, const std::function<void(std::string_view)>& diagnostics) {
  auto url = env::non_empty(env, kTestUrlVariable);
  if (!url) return service_endpoint();
  auto endpoint = parse_test_url(*url);
  if (endpoint) return *endpoint;
  diagnostics(fmt::format("{} ignored: {}", kTestUrlVariable, endpoint.error()));
  return service_endpoint();
}

Connector websocket_connector(Endpoint endpoint, Limits limits, std::string extra_authority_pem) {
  // The connector owns copies of its settings and can be called again after a lost connection;
  // each call builds a new connection, with a TLS context of its own when secure.
  return [endpoint = std::move(endpoint), limits,
          extra = std::move(extra_authority_pem)]() -> Outcome<std::unique_ptr<Connection>> {
    if (!endpoint.secure) return open_connection<beast::tcp_stream>(endpoint, limits, nullptr);
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    error_code ec;
    tls->set_default_verify_paths(ec);
    // The extra authority is added to the system's store and does not replace it. A failure to
    // load either one ends the attempt before any connecting.
    if (!ec && !extra.empty()) tls->add_certificate_authority(asio::buffer(extra), ec);
    if (ec) return tl::unexpected(describe(ec));
    tls->set_verify_mode(ssl::verify_peer);
    return open_connection<beast::ssl_stream<beast::tcp_stream>>(endpoint, limits, std::move(tls));
  };
}

}  // namespace tolvenmarch::soniox
