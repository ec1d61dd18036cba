// The test bridge: with TOLVENMARCH_TEST_BRIDGE=<port>:<token> the program also serves the bridge
// protocol over a WebSocket on 127.0.0.1 (never another address), so outside test drivers can act
// as a page. The client's first frame is {"token": "<token>", "label": "<window label>"}; a wrong
// token, a label that is not one of the program's windows, a malformed first frame or no first
// frame within TestBridgeConfig::first_frame_timeout closes the connection. The connection then counts as a window
// with that label: it gets that window's events, and its calls are answered as the page's would be.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "util/result.h"

namespace tolvenmarch::shell {

class App;

struct TestBridgeConfig {
  std::uint16_t port = 0;  // 0 picks a free port
  std::string token;
  // Counted from the accepted socket: a page greets once its scripts have run, which on a busy machine
  // can take many seconds, so the bound only ends connections that never greet.
  std::chrono::milliseconds first_frame_timeout{60'000};
  // How long the bridge's end waits for its connections to take their last messages and answer the
  // close: a page that reads nothing, or never answers, cannot hold the program's quit longer.
  std::chrono::milliseconds end_bound = kQuitBound;
};

// Reads "<port>:<token>": a port from 0 to 65535 and a token that is not empty.
Result<TestBridgeConfig> parse_test_bridge(std::string_view value);

class TestBridge {
 public:
  // Any thread. Listens on 127.0.0.1 and serves connections on a thread of its own.
  static Result<std::unique_ptr<TestBridge>> start(App& app, TestBridgeConfig config);
  // Stops listening, writes out to each connection what was handed to it before this call (what the
  // program sent before it quit), then closes it with a close frame; waits for that at most
  // TestBridgeConfig::end_bound, after which what is left is dropped. A message handed over after
  // this call is dropped. Also while the event loop runs; the app must outlive the bridge.
  ~TestBridge();

  std::uint16_t port() const;

  struct Server;

 private:
  explicit TestBridge(std::unique_ptr<Server> server);
  std::unique_ptr<Server> server_;
};

}  // namespace tolvenmarch::shell
