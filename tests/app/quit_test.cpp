// Quitting while a translation waits on a vendor that holds its answer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/command_wiring.h"
#include "fakes/fake_vendor.h"
#include "platform/sim/platform.h"
#include "shell/sim_shell.h"

namespace tolvenmarch::app {
namespace {

using namespace std::chrono_literals;
using provider::ApiKind;
using provider::Route;

bool gone_within(const std::weak_ptr<http::Engine>& engine, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!engine.expired() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  return engine.expired();
}

// The request in flight keeps its ask, the ask the router's HTTP engine, and the ask's strand lives on
// the task pool. The engine must end that request and go while the pool still runs: were it left
// for later, the vendor's eventual close would end the request into a pool that is gone.
TEST(QuitWithARequestInFlight, TheEngineEndsItBeforeThePoolsGo) {
  fakes::FakeVendor vendor;
  vendor.on("/v1/messages", {fakes::Reply::silent()});
  auto platform = platform::sim::make();
  shell::testing::SimShell shell;
  auto table = install_commands(shell.app(), platform.platform(), nullptr,
                                env::fixed({{"TOLVENMARCH_TEST_API_ANTHROPIC", vendor.origin()}}), std::nullopt, {});
  ASSERT_TRUE(table) << table.error();
  auto router = shell.app().states().get<provider::Router>();
  ASSERT_TRUE(router);
  std::weak_ptr<http::Engine> engine = router->http().shared_engine();
  auto request = std::make_shared<prompt::PromptInput>();
  request->text = "こんにちは";
  router->run(request, [](provider::StreamEvent) {}, {Route{Route::Http{ApiKind::anthropic, "m", "KEY", false}}},
              router->next_request_id(), [] {});
  ASSERT_TRUE(vendor.wait_for_requests(1, 10s));
  router.reset();
  table->reset();

  shell.destroy();

  EXPECT_TRUE(gone_within(engine, 10s));
  EXPECT_EQ(vendor.request_count(), 1u);
}

// Every command of the program's table gets its body from a feature: none is left to the table's
// "has no body" answer.
TEST(CommandWiring, EveryCommandHasABody) {
  auto platform = platform::sim::make();
  shell::testing::SimShell shell;
  auto table = install_commands(shell.app(), platform.platform(), nullptr, env::fixed({}), std::nullopt, {});
  ASSERT_TRUE(table) << table.error();
  for (const auto& command : (*table)->commands())
    EXPECT_TRUE(command.body || command.deferred_body) << command.name << " has no body";
  table->reset();
  shell.destroy();
}

}  // namespace
}  // namespace tolvenmarch::app
