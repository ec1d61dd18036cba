// A Router with scripted Claude Code, Codex and HTTP back ends, and a real HTTP state pointed at a
// fake vendor (for model lists and warm-ups).
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_vendor.h"
#include "provider/router.h"
#include "support/event_log.h"
#include "support/scripted_backend.h"

namespace tolvenmarch::testing {

// Builds a router whose three back ends, request counter and fake vendor stay reachable as
// members, so a test scripts a back end before asking and reads what reached it afterwards. The
// router shares these same objects rather than copies, and its executor runs on the harness's own
// two threads.
struct RouterHarness {
  explicit RouterHarness(std::chrono::milliseconds list_limit = provider::http_api::kModelListLimit) {
    auto engine = http::Engine::create();
    EXPECT_TRUE(engine);
    provider::http_api::HttpConfig config;
    config.env = env::fixed({{"TOLVENMARCH_TEST_API_OPENAI", vendor.origin()},
                             {"TOLVENMARCH_TEST_API_GEMINI", vendor.origin()},
                             {"TOLVENMARCH_TEST_API_ANTHROPIC", vendor.origin()}});
    config.list_limit = list_limit;
    provider::RouterParts parts;
    parts.counter = counter;
    parts.backends = {claude_backend, codex_backend, http_backend};
    parts.http = std::make_shared<provider::http_api::HttpState>(*engine, config);
    parts.executor = pool.get_executor();
    router = std::make_shared<provider::Router>(std::move(parts));
  }
  // Joins before any member is destroyed, so work still on the pool can use the router, back ends
  // and vendor until it ends; a task that never returns would block here.
  ~RouterHarness() { pool.join(); }

  boost::asio::thread_pool pool{2};  // outlives the engine (see the router's lifetime note)
  fakes::FakeVendor vendor;
  std::shared_ptr<shell::RequestCounter> counter = std::make_shared<shell::RequestCounter>();
  // False makes this back end's router_cancels() answer false, while the other two keep the
  // default true.
  std::shared_ptr<ScriptedBackend> claude_backend = std::make_shared<ScriptedBackend>(false);
  std::shared_ptr<ScriptedBackend> codex_backend = std::make_shared<ScriptedBackend>();
  std::shared_ptr<ScriptedBackend> http_backend = std::make_shared<ScriptedBackend>();
  std::shared_ptr<provider::Router> router;
};

// With std::nullopt the scripted back end plays the script stored under "".
inline provider::Route claude_route(std::optional<std::string> model) {
  return provider::Route{provider::Route::ClaudeCli{std::move(model)}};
}
inline provider::Route codex_route(std::string model) { return provider::Route{provider::Route::CodexCli{std::move(model)}}; }
// Pass std::nullopt as the key for a route that carries none; leaving it out gives "K".
inline provider::Route api_route(provider::ApiKind kind, std::string model, std::optional<std::string> key = "K",
                                 bool expand = false) {
  return provider::Route{provider::Route::Http{kind, std::move(model), std::move(key), expand}};
}

}  // namespace tolvenmarch::testing
