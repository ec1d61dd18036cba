// A back end for router tests: each attempt plays the events scripted for its route's model (or for
// "" when the route has none), then finishes. A script may also wait for the attempt's cancel, end
// without any final event, or run a hook first (to cancel between attempts, say).
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "provider/attempt.h"

namespace tolvenmarch::testing {

struct Script {
  std::vector<records::StreamEvent> events;
  bool wait_for_cancel = false;           // after the events, wait for the cancel, then send it
  std::function<void()> before_finish;    // runs after the events, before `finished`
};

class ScriptedBackend : public provider::Backend {
 public:
  explicit ScriptedBackend(bool router_cancels = true) : router_cancels_(router_cancels) {}

  void script(const std::string& model, Script s) { script_sequence(model, {std::move(s)}); }
  // One script per attempt of that model, in order; the last one repeats.
  void script_sequence(const std::string& model, std::vector<Script> scripts) {
    std::lock_guard lock(mutex_);
    scripts_[model] = std::move(scripts);
  }

  void ask(provider::Attempt attempt) override {
    Nesting nesting(*this);
    Script s;
    {
      std::lock_guard lock(mutex_);
      std::string model = provider::route_model(attempt.route).value_or("");
      asked_.push_back(model);
      auto& queue = scripts_[model];
      if (!queue.empty()) {
        s = queue.front();
        if (queue.size() > 1) queue.erase(queue.begin());
      }
    }
    for (auto& e : s.events) attempt.sink(e);
    if (s.wait_for_cancel) {
      auto shared = std::make_shared<provider::Attempt>(std::move(attempt));
      auto before = s.before_finish;
      shared->cancel.on_cancel([shared, before] {
        shared->sink(records::ErrorEvent{records::AiErrorKind::cancelled, "cancelled", std::nullopt});
        if (before) before();
        auto finished = std::move(shared->finished);
        shared->cancel = provider::CancelReceiver();
        finished();
      });
      return;
    }
    if (s.before_finish) s.before_finish();
    attempt.finished();
  }

  bool router_cancels() const override { return router_cancels_; }
  void cancel(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    cancels_.push_back(id);
  }

  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::vector<std::uint64_t> cancels() {
    std::lock_guard lock(mutex_);
    return cancels_;
  }
  // The most `ask` calls of scripted back ends that were on one thread's stack at once.
  int deepest_nesting() {
    std::lock_guard lock(mutex_);
    return deepest_;
  }

 private:
  bool router_cancels_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Script>> scripts_;
  std::vector<std::string> asked_;
  std::vector<std::uint64_t> cancels_;
  int deepest_ = 0;

  static int& depth() {
    thread_local int asks_on_stack = 0;
    return asks_on_stack;
  }
  struct Nesting {
    explicit Nesting(ScriptedBackend& backend) {
      int now = ++depth();
      std::lock_guard lock(backend.mutex_);
      backend.deepest_ = std::max(backend.deepest_, now);
    }
    ~Nesting() { --depth(); }
  };
};

// A few events, for scripts.
inline records::StreamEvent started() { return records::StartedEvent{true}; }
inline records::StreamEvent delta(std::string translation) {
  records::Sections s;
  s.translation = std::move(translation);
  return records::DeltaEvent{s};
}
inline records::StreamEvent done(std::string translation, std::string provider, std::string model) {
  records::DoneEvent d;
  d.sections.translation = std::move(translation);
  d.timing.provider = std::move(provider);
  d.timing.model = std::move(model);
  d.timing.prompt_version = 18;
  d.timing.total_ms = 5;
  d.timing.first_token_ms = 2;
  return d;
}
inline records::StreamEvent failure(records::AiErrorKind kind, std::string message) {
  return records::ErrorEvent{kind, std::move(message), std::nullopt};
}

}  // namespace tolvenmarch::testing
