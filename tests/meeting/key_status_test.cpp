/*
 * Checks the command that tells the user interface whether an own speech key is saved. It runs
 * through the simulated shell's command table, with a secret reader the test supplies. The
 * services must be managed by the app before the command can answer.
 */
#include "meeting/key_status.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "services/services.h"
#include "shell/sim_shell.h"

namespace tolvenmarch::meeting {
namespace {

using services::CoreServices;
using shell::testing::SimShell;

TEST(MeetingKeyStatus, AKeyCountsWhenStoredAndNotEmpty) {
  SimShell shell;
  install_key_status_command(shell.table());
  EXPECT_EQ(shell.call("meeting_key_status")["error"], "meeting_key_status has no secret store");
  auto services = std::make_shared<CoreServices>();
  // The reader captures this by reference, so each assignment below changes what the next call
  // finds; "<missing>" makes it report no entry at all.
  std::string stored_key;
  services->read_secret = [&](const std::string& name) -> std::optional<std::string> {
    if (name != "soniox-api-key" || stored_key == "<missing>") return std::nullopt;
    return stored_key;
  };
  shell.app().states().manage(services);
  stored_key = "";
  EXPECT_EQ(shell.call("meeting_key_status")["value"], false);
  stored_key = "<missing>";
  EXPECT_EQ(shell.call("meeting_key_status")["value"], false);
  stored_key = "abc";
  EXPECT_EQ(shell.call("meeting_key_status")["value"], true);
}

TEST(MeetingKeyStatus, TheSecretStoreIsNeverReadOnTheEventLoop) {
  SimShell shell;
  install_key_status_command(shell.table());
  auto services = std::make_shared<CoreServices>();
  auto reader = std::make_shared<std::thread::id>();
  services->read_secret = [reader](const std::string&) -> std::optional<std::string> {
    *reader = std::this_thread::get_id();
    return "key";
  };
  shell.app().states().manage(services);
  // The true answer proves that the reader ran: an id that was never written would differ from
  // this thread's as well.
  EXPECT_EQ(shell.call("meeting_key_status")["value"], true);
  EXPECT_NE(*reader, std::this_thread::get_id());  // the test thread is the loop thread
}

}  // namespace
}  // namespace tolvenmarch::meeting
