#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "shell/sim_shell.h"
#include "shell/test_bridge.h"
#include "util/log.h"

namespace tolvenmarch::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

TEST(TestBridgeSetting, PortAndToken) {
  auto ok = parse_test_bridge("4567:s3cret:with:colons");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->port, 4567);
  EXPECT_EQ(ok->token, "s3cret:with:colons");
  EXPECT_EQ(parse_test_bridge("0:t")->port, 0);
  for (const char* bad : {"", "4567", "4567:", ":token", "65536:t", "-1:t", "12a:t", " 80:t"}) {
    EXPECT_FALSE(parse_test_bridge(bad)) << bad;
  }
}

// A page on the far side of the test bridge. `receive_buffer` fixes its socket's receive buffer (in
// bytes; 0 leaves it to the system, which grows it as the page reads).
class Client {
 public:
  explicit Client(std::uint16_t port, int receive_buffer = 0) : ws_(io_) {
    auto& socket = ws_.next_layer();
    socket.open(tcp::v4());
    if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws_.handshake("127.0.0.1", "/");
  }
  void send(const Json& message) { ws_.write(asio::buffer(to_text(message))); }
  // The next message, or null when the server closed the connection.
  Json next() {
    beast::flat_buffer buffer;
    beast::error_code error;
    ws_.read(buffer, error);
    if (error) return Json();
    return Json::parse(beast::buffers_to_string(buffer.data()));
  }
  // Ends the connection from this side, as a page that goes away does.
  void abort() {
    beast::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
  }

 private:
  asio::io_context io_;
  beast::websocket::stream<tcp::socket> ws_;
};

// The fixture's pages read all they are sent: the bridge's end waits for them as long as a slow
// machine needs (the bound itself is TestBridgeEnd's).
TestBridgeConfig patient_bridge() {
  TestBridgeConfig config{0, "right-token"};
  config.end_bound = std::chrono::seconds(60);
  return config;
}

class TestBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = TestBridge::start(shell_.app(), patient_bridge());
    ASSERT_TRUE(started) << started.error();
    bridge_ = std::move(*started);
    runner_ = std::thread([this] { shell_.loop().run(); });
  }
  void TearDown() override {
    // The program's order: the loop ends, then the bridge goes.
    if (runner_.joinable()) {
      shell_.loop().quit();
      runner_.join();
    }
    bridge_.reset();
  }

  testing::SimShell shell_;
  std::unique_ptr<TestBridge> bridge_;
  std::thread runner_;
};

TEST_F(TestBridgeTest, WrongTokenClosesTheConnection) {
  for (const Json& hello : {Json{{"token", "wrong-token"}, {"label", "main"}}, Json{{"token", "right-tokeN"}},
                            Json{{"label", "main"}}, Json("right-token"), Json{{"token", "right-token"}, {"label", ""}},
                            // Only the program's own windows: any other label is refused.
                            Json{{"token", "right-token"}, {"label", "tester"}},
                            Json{{"token", "right-token"}, {"label", "Main"}}}) {
    Client client(bridge_->port());
    client.send(hello);
    client.send({{"id", 1}, {"cmd", "next_request_id"}, {"args", Json::object()}});
    EXPECT_TRUE(client.next().is_null()) << to_text(hello);
  }
  // Nothing was served to the intruders.
  EXPECT_EQ(shell_.app().states().get<RequestCounter>()->take(), 1u);
}

TEST(TestBridgeGreeting, AConnectionThatSaysNothingIsClosedAfterTheTimeout) {
  testing::SimShell shell;
  auto started = TestBridge::start(shell.app(), {0, "right-token", std::chrono::milliseconds(100)});
  ASSERT_TRUE(started) << started.error();
  std::thread runner([&] { shell.loop().run(); });
  {
    Client silent((*started)->port());
    EXPECT_TRUE(silent.next().is_null());  // the read waits until the program closes it
    // One that greets in time stays.
    Client greeting((*started)->port());
    greeting.send({{"token", "right-token"}, {"label", "popup"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    greeting.send({{"id", 1}, {"cmd", "next_request_id"}, {"args", Json::object()}});
    EXPECT_EQ(greeting.next()["value"], 1);
  }
  shell.loop().quit();
  runner.join();
  started->reset();
}

TEST_F(TestBridgeTest, ConnectionActsAsAWindowWithCallsChannelsAndEvents) {
  shell_.table().set_body("update_install", [](CommandContext& context, const Args& args) -> Result<WireJson> {
    for (int i = 0; i < 3; ++i) args.channel(0)->send(wire(Json{{"type", "progress"}, {"percent", i * 50}}));
    (void)context.app.events().emit_to(context.window, "subtitles:resized", wire(Json{{"width", 1}, {"height", 2}}));
    return WireJson(context.window);
  });
  Client client(bridge_->port());
  client.send({{"token", "right-token"}, {"label", "subtitles"}});
  client.send(Json::parse(R"({"id":7,"cmd":"update_install","args":{"onEvent":{"channel":4}}})"));
  for (int seq = 0; seq < 3; ++seq) {
    Json m = client.next();
    EXPECT_EQ(m, Json::parse(fmt::format(R"({{"channel":4,"seq":{},"message":{{"type":"progress","percent":{}}}}})",
                                         seq, seq * 50)));
  }
  // The event to the caller's label was sent before the reply, so it arrives first.
  EXPECT_EQ(client.next(), Json::parse(R"({"event":"subtitles:resized","payload":{"width":1,"height":2}})"));
  EXPECT_EQ(client.next(), Json::parse(R"({"id":7,"ok":true,"value":"subtitles"})"));
  client.send({{"id", 8}, {"cmd", "glossary_delete"}, {"args", {{"id", 3.5}}}});
  EXPECT_EQ(client.next(), Json::parse(R"({"id":8,"ok":false,"error":"invalid args `id` for command `glossary_delete`: invalid type: floating point `3.5`, expected i64"})"));
}

// The bridge may go while the loop is still handing messages to its connection: a hand-over that
// races the shutdown is dropped, and the connection leaves the events with the bridge. Each round
// drops a bridge at another point of the stream.
TEST_F(TestBridgeTest, DroppedWhileTheLoopDeliversToItsConnection) {
  struct Stream {
    std::atomic<bool> stop = false;
    std::atomic<int> running = 0;
  };
  auto stream = std::make_shared<Stream>();
  shell_.table().set_body("update_install", [stream](CommandContext&, const Args& args) -> Result<WireJson> {
    ++stream->running;
    for (int i = 0; i < 200'000 && !stream->stop; ++i) args.channel(0)->send(wire(Json{{"type", "progress"}, {"percent", i}}));
    --stream->running;
    return WireJson();
  });
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    if (!bridge_) {
      auto started = TestBridge::start(shell_.app(), patient_bridge());
      ASSERT_TRUE(started) << started.error();
      bridge_ = std::move(*started);
    }
    stream->stop = false;
    Client client(bridge_->port());
    client.send({{"token", "right-token"}, {"label", "popup"}});
    client.send(Json::parse(R"({"id":1,"cmd":"update_install","args":{"onEvent":{"channel":1}}})"));
    ASSERT_EQ(client.next()["seq"], 0);

    // The page reads on while the bridge ends: what was handed over before ends in the close.
    auto ended = std::async(std::launch::async, [this] { bridge_.reset(); });
    while (!client.next().is_null()) {
    }
    ended.get();
    stream->stop = true;
    while (stream->running > 0) std::this_thread::yield();
    std::promise<std::vector<std::string>> labels;
    shell_.loop().post([&] {
      std::vector<std::string> attached;
      for (const auto& endpoint : shell_.app().events().endpoints()) attached.push_back(endpoint->label());
      labels.set_value(attached);
    });
    EXPECT_EQ(labels.get_future().get(), (std::vector<std::string>{"main", "popup", "quickbar", "subtitles"}));
  }
}

// What the program sends before it quits, as an update's install does: progress over the call's
// channel, "installing", the answer, then the quit. Twice what the sockets between the bridge and a
// page hold that reads nothing meanwhile (one with a receive buffer of kSmallReceiveBuffer; the
// bridge's send buffer grows to 4 MiB at most).
constexpr int kLastPieces = 8;
constexpr std::size_t kPieceBytes = 1 << 20;
constexpr int kSmallReceiveBuffer = 64 * 1024;

void send_then_quit(CommandContext& context, const Args& args, Deferred reply) {
  const std::string piece(kPieceBytes, 'x');
  for (int i = 0; i < kLastPieces; ++i) args.channel(0)->send(wire(Json{{"type", "progress"}, {"piece", piece}}));
  args.channel(0)->send(wire(Json{{"type", "installing"}}));
  reply.resolve(WireJson("installed"));
  context.app.quit();
}

void call_send_then_quit(Client& client) {
  client.send({{"token", "right-token"}, {"label", "main"}});
  client.send(Json::parse(R"({"id":1,"cmd":"update_install","args":{"onEvent":{"channel":1}}})"));
}

// The program quits and the bridge ends while most of the last messages are still with it; the page
// reads only from then on. It gets every one of them, in order, then the close.
TEST_F(TestBridgeTest, WhatWasSentBeforeTheProgramQuitsReachesThePage) {
  shell_.table().set_deferred_body("update_install", send_then_quit);
  Client client(bridge_->port(), kSmallReceiveBuffer);
  call_send_then_quit(client);
  runner_.join();  // the loop has run its last job: everything was handed to the bridge
  auto ended = std::async(std::launch::async, [this] { bridge_.reset(); });
  for (int seq = 0; seq < kLastPieces; ++seq) {
    Json message = client.next();
    ASSERT_EQ(message["seq"], seq) << "a message the program sent before it quit is missing";
    EXPECT_EQ(message["message"]["piece"].get_ref<const std::string&>().size(), kPieceBytes);
  }
  EXPECT_EQ(client.next(), (Json{{"channel", 1}, {"seq", kLastPieces}, {"message", {{"type", "installing"}}}}));
  EXPECT_EQ(client.next(), Json::parse(R"({"id":1,"ok":true,"value":"installed"})"));
  EXPECT_TRUE(client.next().is_null());  // then the bridge closed the connection
  ended.get();
}

// A page that takes nothing more, with the last messages stuck on their way to it or with nothing
// left to send but the close it never answers: the bridge's end gives up on it after its bound.
TEST(TestBridgeEnd, APageThatDoesNotAnswerHoldsTheEndOnlyForItsBound) {
  for (const bool messages_left : {false, true}) {
    SCOPED_TRACE(messages_left ? "last messages left to write" : "only the close left to answer");
    testing::SimShell shell;
    TestBridgeConfig config{0, "right-token"};
    config.end_bound = std::chrono::milliseconds(200);
    auto started = TestBridge::start(shell.app(), config);
    ASSERT_TRUE(started) << started.error();
    std::unique_ptr<TestBridge> bridge = std::move(*started);
    std::thread runner([&] { shell.loop().run(); });
    Client client(bridge->port(), kSmallReceiveBuffer);
    if (messages_left) {
      shell.table().set_deferred_body("update_install", send_then_quit);
      call_send_then_quit(client);
    } else {
      client.send({{"token", "right-token"}, {"label", "main"}});
      client.send({{"id", 1}, {"cmd", "next_request_id"}, {"args", Json::object()}});
      ASSERT_EQ(client.next()["value"], 1);  // greeted and served: the bridge holds the connection
      shell.loop().quit();
    }
    runner.join();
    auto ended = std::async(std::launch::async, [&bridge] { bridge.reset(); });
    const bool bounded = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(bounded) << "the bridge's end still waits on the page after 30 s";
    client.abort();  // a bridge still waiting on the page ends now, and the test with it
    ended.get();
  }
}

}  // namespace
}  // namespace tolvenmarch::shell
