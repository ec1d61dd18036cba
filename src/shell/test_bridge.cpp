#include "shell/test_bridge.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/window.h"
#include "util/json_value.h"
#include "util/log_targets.h"
#include "util/same_secret.h"

namespace tolvenmarch::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

class Session;

// The bridge's end, held by each connection still writing out its last messages or closing; the end
// is over once the last holder lets go.
class Ending {
 public:
  std::future<void> over() { return over_.get_future(); }
  ~Ending() { over_.set_value(); }

 private:
  std::promise<void> over_;
};

// The way from other threads to the io thread. It closes before the io context goes, so a hand-over
// that races the shutdown is dropped rather than queued on a destroyed context.
class Outlet {
 public:
  explicit Outlet(asio::io_context& io) : io_(&io) {}

  // Any thread. Queues `job` on the io thread, unless the outlet is closed.
  template <typename Job>
  void post(Job job) {
    std::lock_guard lock(mutex_);
    if (io_) asio::post(*io_, std::move(job));
  }

  // Any thread. Once it returns, nothing more reaches the io context.
  void close() {
    std::lock_guard lock(mutex_);
    io_ = nullptr;
  }

 private:
  std::mutex mutex_;
  asio::io_context* io_;
};

// The page side of one connection, as the shell sees it. It never owns its session: only the io
// context does, so a session always ends on the io thread or with the context, never on the loop
// thread after the context has gone.
class Connection final : public Endpoint {
 public:
  Connection(std::string label, std::weak_ptr<Session> session, std::shared_ptr<Outlet> outlet)
      : label_(std::move(label)), session_(std::move(session)), outlet_(std::move(outlet)) {}
  const std::string& label() const override { return label_; }
  void deliver(const std::string& message) override;
  bool ready_at_once() const override { return true; }  // a test driver listens from the start

 private:
  std::string label_;
  std::weak_ptr<Session> session_;
  std::shared_ptr<Outlet> outlet_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(App& app, tcp::socket socket, const TestBridgeConfig& config, std::shared_ptr<Outlet> outlet)
      : app_(app),
        ws_(std::move(socket)),
        token_(config.token),
        first_frame_timeout_(config.first_frame_timeout),
        greeting_timer_(ws_.get_executor()),
        outlet_(std::move(outlet)) {}

  ~Session() {
    if (connection_) app_.events().detach(connection_.get());
  }

  void start() {
    // Calls and replies are small and interactive: send them at once.
    beast::error_code ignored;
    ws_.next_layer().set_option(tcp::no_delay(true), ignored);
    ws_.read_message_max(kMaxMessageBytes);
    // A connection that does not say who it is in time is closed: the timer counts from the
    // accepted socket and is cancelled by the first frame.
    greeting_timer_.expires_after(first_frame_timeout_);
    greeting_timer_.async_wait([weak = weak_from_this()](beast::error_code error) {
      auto self = weak.lock();
      if (error || !self || self->connection_) return;
      log_targets::shell()->warn("test bridge: a connection that sent no first frame was closed");
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).close(ignored);
    });
    ws_.async_accept([self = shared_from_this()](beast::error_code error) {
      if (!error) self->read(true);
    });
  }

  // Io thread.
  void write(std::string message) {
    outbox_.push_back(std::move(message));
    if (outbox_.size() == 1) write_next();
  }

  // Io thread, once nothing more can be handed to the connection: what it holds is written out, then
  // the connection is closed with a close frame; `ending` is held until the peer has answered the
  // close or the connection has failed. One that has not said who it is yet is closed at once.
  void end(std::shared_ptr<Ending> ending) {
    greeting_timer_.cancel();
    if (!connection_) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).close(ignored);
      return;
    }
    ending_ = std::move(ending);
    if (outbox_.empty()) close();
  }

 private:
  void read(bool first) {
    ws_.async_read(buffer_, [self = shared_from_this(), first](beast::error_code error, std::size_t) {
      if (first) self->greeting_timer_.cancel();
      if (error) return;
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      if (first ? self->greet(text) : self->forward(std::move(text))) self->read(false);
    });
  }

  bool greet(const std::string& text) {
    auto hello = json::parse(text);
    const json::Value* token = hello && hello->is_object() ? hello->find("token") : nullptr;
    const json::Value* label = hello && hello->is_object() ? hello->find("label") : nullptr;
    if (!token || token->type() != json::Type::string || !label || label->type() != json::Type::string ||
        !same_secret(token->as_string(), token_) || !is_window_label(label->as_string())) {
      log_targets::shell()->warn("test bridge: a connection without the right token was closed");
      ws_.async_close(websocket::close_code::policy_error, [self = shared_from_this()](beast::error_code) {});
      return false;
    }
    connection_ = std::make_shared<Connection>(label->as_string(), weak_from_this(), outlet_);
    app_.events().attach(connection_);
    return true;
  }

  bool forward(std::string text) {
    if (ending_) return true;  // the bridge is ending: calls are no longer served
    app_.loop().post([&app = app_, connection = connection_, text = std::move(text)] {
      app.bridge().receive(connection, text, true);
    });
    return true;
  }

  void write_next() {
    ws_.text(true);
    ws_.async_write(asio::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) {
        self->outbox_.clear();
        self->ending_.reset();
        return;
      }
      self->outbox_.pop_front();
      if (!self->outbox_.empty()) self->write_next();
      else if (self->ending_) self->close();
    });
  }

  void close() {
    ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {
      self->ending_.reset();
    });
  }

  App& app_;
  websocket::stream<tcp::socket> ws_;
  const std::string& token_;
  const std::chrono::milliseconds first_frame_timeout_;
  asio::steady_timer greeting_timer_;
  std::shared_ptr<Outlet> outlet_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<Ending> ending_;
};

void Connection::deliver(const std::string& message) {
  outlet_->post([session = session_, message] {
    if (auto alive = session.lock()) alive->write(message);
  });
}

}  // namespace

struct TestBridge::Server {
  Server(App& app, TestBridgeConfig config)
      : app(app), config(std::move(config)), outlet(std::make_shared<Outlet>(io)), acceptor(io) {}

  void accept() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error || !acceptor.is_open()) return;
      auto session = std::make_shared<Session>(app, std::move(socket), config, outlet);
      std::erase_if(sessions, [](const std::weak_ptr<Session>& held) { return held.expired(); });
      sessions.push_back(session);
      session->start();
      accept();
    });
  }

  // Any thread but the io thread. What was handed to the outlet before is queued ahead of the job
  // that ends the sessions, so each session holds it by then.
  void end() {
    outlet->close();
    auto ending = std::make_shared<Ending>();
    auto over = ending->over();
    asio::post(io, [this, ending = std::move(ending)] {
      beast::error_code ignored;
      acceptor.close(ignored);
      for (const auto& held : sessions) {
        if (auto session = held.lock()) session->end(ending);
      }
    });
    if (over.wait_for(config.end_bound) != std::future_status::ready)
      log_targets::shell()->warn("test bridge: connections still taking their last messages after {} ms were closed",
                                 config.end_bound.count());
    io.stop();
    if (thread.joinable()) thread.join();
  }

  App& app;
  TestBridgeConfig config;
  asio::io_context io;
  // The io thread runs until the end, also when accepting has failed: the end's job always runs.
  asio::executor_work_guard<asio::io_context::executor_type> running = asio::make_work_guard(io);
  std::shared_ptr<Outlet> outlet;
  tcp::acceptor acceptor;
  std::vector<std::weak_ptr<Session>> sessions;  // io thread
  std::thread thread;
};

Result<TestBridgeConfig> parse_test_bridge(std::string_view value) {
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return fail("the test bridge setting is not <port>:<token>");
  unsigned port = 0;
  const std::string_view digits = value.substr(0, colon);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port > 65535) {
    return fail("the test bridge port is not a number from 0 to 65535");
  }
  if (colon + 1 >= value.size()) return fail("the test bridge token is empty");
  return TestBridgeConfig{static_cast<std::uint16_t>(port), std::string(value.substr(colon + 1))};
}

Result<std::unique_ptr<TestBridge>> TestBridge::start(App& app, TestBridgeConfig config) {
  auto server = std::make_unique<Server>(app, std::move(config));
  beast::error_code error;
  const tcp::endpoint where(asio::ip::address_v4::loopback(), server->config.port);
  server->acceptor.open(where.protocol(), error);
  if (!error) server->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) server->acceptor.bind(where, error);
  if (!error) server->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail(fmt::format("could not start the test bridge: {}", error.message()));
  server->accept();
  server->thread = std::thread([s = server.get()] { s->io.run(); });
  return std::unique_ptr<TestBridge>(new TestBridge(std::move(server)));
}

TestBridge::TestBridge(std::unique_ptr<Server> server) : server_(std::move(server)) {}

TestBridge::~TestBridge() { server_->end(); }

std::uint16_t TestBridge::port() const { return server_->acceptor.local_endpoint().port(); }

}  // namespace tolvenmarch::shell
