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

// A page on the far side of the test bridge.
class Client {
 public:
  explicit Client(std::uint16_t port) : ws_(io_) {
    tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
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

 private:
  asio::io_context io_;
  beast::websocket::stream<tcp::socket> ws_;
};

class TestBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = TestBridge::start(shell_.app(), {0, "right-token"});
    ASSERT_TRUE(started) << started.error();
    bridge_ = std::move(*started);
    runner_ = std::thread([this] { shell_.loop().run(); });
  }
  void TearDown() override {
    // The program's order: the loop ends, then the bridge goes.
    shell_.loop().quit();
    runner_.join();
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
      auto started = TestBridge::start(shell_.app(), {0, "right-token"});
      ASSERT_TRUE(started) << started.error();
      bridge_ = std::move(*started);
    }
    stream->stop = false;
    Client client(bridge_->port());
    client.send({{"token", "right-token"}, {"label", "popup"}});
    client.send(Json::parse(R"({"id":1,"cmd":"update_install","args":{"onEvent":{"channel":1}}})"));
    ASSERT_EQ(client.next()["seq"], 0);

    bridge_.reset();
    stream->stop = true;
    // The connection was closed: what was sent before it ends in the close.
    while (!client.next().is_null()) {
    }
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

}  // namespace
}  // namespace tolvenmarch::shell
