// Bridge round trips: a page's call of next_request_id to its reply, through the simulated shell
// (parse, dispatch, reply, hand-over on the loop) and through the test bridge's WebSocket.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"
#include "shell/test_bridge.h"

namespace {

using namespace tolvenmarch::shell;

struct BenchShell {
  BenchShell() {
    auto owned = std::make_unique<SimEventLoop>();
    loop = owned.get();
    app = std::make_unique<App>(std::move(owned), std::make_unique<SimWindowFactory>());
    app->bridge().set_handler(std::make_shared<CommandTable>(*app, command_specs()));
    app->states().manage(std::make_shared<RequestCounter>());
    window = std::static_pointer_cast<SimWindow>(*app->create_window(main_window_options()));
    loop->pump();
  }
  SimEventLoop* loop = nullptr;
  std::unique_ptr<App> app;
  std::shared_ptr<SimWindow> window;
};

void BM_SimShellRoundTrip(benchmark::State& state) {
  BenchShell shell;
  const std::string call = R"({"id":1,"cmd":"next_request_id","args":{}})";
  for (auto _ : state) {
    shell.window->page_sends(call);
    shell.loop->pump();
    if (shell.window->delivered().size() >= 1024) shell.window->clear();
  }
}
BENCHMARK(BM_SimShellRoundTrip);

void BM_TestBridgeRoundTrip(benchmark::State& state) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  BenchShell shell;
  auto bridge = TestBridge::start(*shell.app, {0, "bench-token"});
  if (!bridge) {
    state.SkipWithError(bridge.error().c_str());
    return;
  }
  std::thread runner([&] { shell.loop->run(); });
  {
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    asio::ip::tcp::resolver resolver(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string((*bridge)->port())));
    ws.handshake("127.0.0.1", "/");
    ws.write(asio::buffer(std::string(R"({"token":"bench-token","label":"popup"})")));
    const std::string call = R"({"id":1,"cmd":"next_request_id","args":{}})";
    beast::flat_buffer buffer;
    for (auto _ : state) {
      ws.write(asio::buffer(call));
      ws.read(buffer);
      buffer.consume(buffer.size());
    }
    ws.close(beast::websocket::close_code::normal);
  }
  bridge->reset();
  shell.loop->quit();
  runner.join();
}
BENCHMARK(BM_TestBridgeRoundTrip)->UseRealTime();

}  // namespace
