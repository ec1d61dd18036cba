// What the cloud tests share: the fake cloud, a connection to it through a real HTTP engine, the
// simulated secret store behind the program's cache, and a pool standing in for the blocking pool.
#pragma once

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "cloud/cloud_request.h"
#include "fakes/fake_cloud.h"
#include "platform/sim/secrets.h"
#include "settings/secrets.h"

namespace tolvenmarch::cloud::testing {

// The result a callback hands over, waited for by the test.
template <class T>
class Outcome {
 public:
  std::function<void(T)> callback() {
    return [promise = promise_](T value) { promise->set_value(std::move(value)); };
  }
  T get() { return future_.get(); }

 private:
  std::shared_ptr<std::promise<T>> promise_ = std::make_shared<std::promise<T>>();
  std::future<T> future_ = promise_->get_future();
};

using Vars = std::map<std::string, std::string>;

// A JSON text of arrays nested `depth` deep ("[[…]]"): a small answer that a reader without a
// depth limit would follow down the stack.
inline std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// The same with objects: {"a":{"a":…{}}}.
inline std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "{}" + std::string(depth, '}');
}

class CloudHarness {
 public:
  explicit CloudHarness(const Vars& extra_env = {}) {
    auto created = http::Engine::create();
    EXPECT_TRUE(created.has_value());
    engine = *created;
    cloud.engine = engine;
    cloud.secrets = secrets;
    std::map<std::string, std::string, std::less<>> vars = {{"TOLVENMARCH_TEST_API_CLOUD", fake.origin()}};
    for (const auto& [name, value] : extra_env) vars[name] = value;
    cloud.env = env::fixed(vars);
    cloud.system_zone = [this] { return zone; };
    cloud.run_blocking = [this](std::function<void()> job) { boost::asio::post(pool, std::move(job)); };
  }
  ~CloudHarness() {
    engine.reset();
    pool.join();
  }

  std::optional<std::string> token() { return secrets->read(kTokenSecret); }

  fakes::FakeCloud fake;
  boost::asio::thread_pool pool{4};
  std::shared_ptr<platform::sim::Secrets> store = std::make_shared<platform::sim::Secrets>();
  std::shared_ptr<secrets::SecretCache> secrets = std::make_shared<secrets::SecretCache>(store);
  std::optional<std::string> zone = "Asia/Ho_Chi_Minh";
  std::shared_ptr<http::Engine> engine;
  Connection cloud;
};

}  // namespace tolvenmarch::cloud::testing
