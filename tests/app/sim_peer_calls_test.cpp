/*
 * Sends JSON messages through the bridge to drive a simulated desktop, then compares the replies
 * with the state of the sim objects behind it. Messages given straight to the bridge with true as
 * the last argument are answered, while the same kind of command through shell.call is refused.
 * The checks of the first test build on each other, because window 5 and the registered shortcut
 * stay in one sim platform.
 */
#include "app/sim_peer_calls.h"

#include <gtest/gtest.h>

#include "platform/sim/platform.h"
#include "shell/sim_shell.h"

namespace tolvenmarch::app {
namespace {

using shell::Json;

TEST(SimPeerCalls, AnswerTestPeersOnlyOnTheSimulatedDesktop) {
  shell::testing::SimShell shell;
  auto sim = platform::sim::make();
  install_sim_peer_calls(shell.app().bridge(), sim.platform());
  // The reply is looked up by id, so each message takes a fresh one, from 100 to 108.
  auto peer_call = [&](std::uint64_t id, const std::string& cmd, const Json& args) {
    shell.app().bridge().receive(shell.app().window("main"), shell::to_text(Json{{"id", id}, {"cmd", cmd}, {"args", args}}), true);
    return shell.reply("main", id);
  };
  // A page of our own cannot drive the desktop.
  Json from_page = shell.call("sim:clipboard", Json::object());
  // The commands are installed by now, so the refusal depends on who asks; its wording is the same
  // as for an unknown command (message 107).
  EXPECT_EQ(from_page["error"], "Command sim:clipboard not found");

  EXPECT_TRUE(peer_call(100, "sim:open_window", {{"id", 5}, {"title", "t"}, {"exe", "/usr/bin/app"}, {"content", "abc"},
                                                  {"selection", "b"}})["ok"]);
  EXPECT_EQ(sim.desktop->foreground_window(), 5u);
  EXPECT_EQ(peer_call(101, "sim:window", {{"id", 5}})["value"],
            (Json{{"id", 5}, {"title", "t"}, {"content", "abc"}, {"selection", "b"}}));
  EXPECT_EQ(peer_call(102, "sim:window", {{"id", 6}})["error"], "no window 6");
  EXPECT_EQ(peer_call(103, "sim:clipboard", {{"text", "copied"}})["value"], "copied");
  EXPECT_EQ(peer_call(104, "sim:press_hotkey", {{"text", "Ctrl+Alt+J"}})["value"], false);
  // Without this registration the press above answered false, not an error. Ctrl, Alt and 0x4A are
  // what the text must parse to, in either letter case.
  ASSERT_TRUE(sim.shortcuts->register_shortcut(platform::make_shortcut(platform::modifier::kCtrl | platform::modifier::kAlt, 0x4A)));
  EXPECT_EQ(peer_call(105, "sim:press_hotkey", {{"text", "ctrl+alt+j"}})["value"], true);
  EXPECT_EQ(peer_call(106, "sim:press_hotkey", {{"text", "Ctrl+"}})["error"], "invalid hotkey Ctrl+");
  EXPECT_EQ(peer_call(107, "sim:nothing", Json::object())["error"], "Command sim:nothing not found");
  ASSERT_TRUE(sim.opener->open("https://tolvenmarch.app/privacy"));
  ASSERT_TRUE(sim.opener->launch("/usr/bin/chromium", {"--app=https://a.example/"}));
  EXPECT_EQ(peer_call(108, "sim:opened", Json::object())["value"],
            Json::parse(R"({"opened":["https://tolvenmarch.app/privacy"],
                            "launched":[{"program":"/usr/bin/chromium","args":["--app=https://a.example/"]}]})"));
}

TEST(SimPeerCalls, AreNotFoundOnARealDesktop) {
  shell::testing::SimShell shell;
  // An empty Platform carries no simulated devices. The message below still passes true, so the
  // refusal cannot be put down to its sender.
  install_sim_peer_calls(shell.app().bridge(), platform::Platform{});
  shell.app().bridge().receive(shell.app().window("main"), R"({"id":1,"cmd":"sim:clipboard","args":{}})", true);
  EXPECT_EQ(shell.reply("main", 1)["error"], "Command sim:clipboard not found");
}

}  // namespace
}  // namespace tolvenmarch::app
