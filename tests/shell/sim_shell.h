// A simulated shell for tests: an application on the simulated event loop with the four windows,
// the command table installed, and helpers to call commands as a page and wait for the answers.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include <nlohmann/json.hpp>

#include "shell/json.h"
#include "shell/sim/sim_event_loop.h"
#include "shell/sim/sim_window.h"

namespace tolvenmarch::shell {

// The page side of the tests builds and reads frames with nlohmann (never the program's wire).
using Json = nlohmann::ordered_json;
inline std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
// A test's value on the program's wire, members in the order the test wrote them.
inline WireJson wire(const Json& value) { return WireJson::record(value); }

}  // namespace tolvenmarch::shell

namespace tolvenmarch::shell::testing {

class SimShell {
 public:
  explicit SimShell(AppOptions options = {}) {
    auto loop = std::make_unique<SimEventLoop>();
    loop_ = loop.get();
    app_ = std::make_unique<App>(std::move(loop), std::make_unique<SimWindowFactory>(), std::move(options));
    table_ = std::make_shared<CommandTable>(*app_, command_specs());
    app_->bridge().set_handler(table_);
    app_->states().manage(std::make_shared<RequestCounter>());
    for (const char* label : {"main", "popup", "quickbar", "subtitles"}) {
      WindowOptions options = label == std::string("main") ? main_window_options() : WindowOptions{};
      options.label = label;
      auto created = app_->create_window(options);
      EXPECT_TRUE(created.has_value());
    }
    loop_->pump();
  }

  App& app() { return *app_; }
  // Ends the application (as quitting does); later calls on the shell are not allowed.
  void destroy() { app_.reset(); }
  SimEventLoop& loop() { return *loop_; }
  CommandTable& table() { return *table_; }
  SimWindow& window(const std::string& label) { return static_cast<SimWindow&>(*app_->window(label)); }

  // Sends a call from the window's page; returns its id.
  std::uint64_t send(const std::string& label, const std::string& cmd, const Json& args = Json::object()) {
    std::uint64_t id = next_id_++;
    Json call = {{"id", id}, {"cmd", cmd}, {"args", args}};
    window(label).page_sends(to_text(call));
    return id;
  }

  // Pumps the loop until the page of `label` got the reply to `id` (tasks answer from the pool);
  // returns it, or null (a failure of the test) when none came within kReplyBound. The bound is
  // wall time, not a count of rounds: on a busy machine a child process or a sanitized pool thread
  // may take seconds before it answers.
  static constexpr std::chrono::seconds kReplyBound{60};
  Json reply(const std::string& label, std::uint64_t id) {
    const auto deadline = std::chrono::steady_clock::now() + kReplyBound;
    do {
      loop_->pump();
      for (const auto& text : window(label).delivered()) {
        Json message = Json::parse(text);
        if (message.contains("id") && message["id"] == id) return message;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "no reply to call " << id << " from the " << label << " page within " << kReplyBound.count() << " s";
    return Json();
  }

  Json call(const std::string& cmd, const Json& args = Json::object(), const std::string& label = "main") {
    return reply(label, send(label, cmd, args));
  }

  // Every message the window's page got, parsed.
  std::vector<Json> messages(const std::string& label) {
    std::vector<Json> all;
    for (const auto& text : window(label).delivered()) all.push_back(Json::parse(text));
    return all;
  }

  // The events the window's page got, as "name payload" lines.
  std::vector<std::string> events(const std::string& label) {
    std::vector<std::string> lines;
    for (const auto& m : messages(label)) {
      if (m.contains("event")) lines.push_back(m["event"].get<std::string>() + " " + to_text(m["payload"]));
    }
    return lines;
  }

 private:
  SimEventLoop* loop_ = nullptr;
  std::unique_ptr<App> app_;
  std::shared_ptr<CommandTable> table_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tolvenmarch::shell::testing
