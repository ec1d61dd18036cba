#include <gtest/gtest.h>

#include "services/services.h"

namespace tolvenmarch::services {
namespace {

struct CountingTelemetry : Telemetry {
  int copies = 0;
  void count_action(Counter counter) override { copies += counter == Counter::copies; }
};

TEST(StandIns, AServiceManagedFirstIsKeptAndTheRestAreNullObjects) {
  shell::ManagedStates states;
  auto real = std::make_shared<CountingTelemetry>();
  states.manage<Telemetry>(real);
  manage_stand_ins(states);
  telemetry(states).count_action(Counter::copies);
  EXPECT_EQ(real->copies, 1);
  EXPECT_NE(states.get<TrayMenu>(), nullptr);
}

TEST(StandIns, LookUpsNeverGiveNullEvenBeforeAnythingIsManaged) {
  shell::ManagedStates states;
  // Calls on the null objects do nothing and never fail.
  telemetry(states).record_error("translate", ErrorRecord{"timeout", "slow", std::nullopt, std::nullopt, 3, false});
  telemetry(states).set_tool_version("claude", std::nullopt);
  ai_warmup(states).warm_up();
  meeting_toggle(states).toggle();
  tray_updates(states).install_from_tray();
  tray_menu(states).refresh_ai_menu();
  // The look-ups above left nothing behind in the states.
  EXPECT_EQ(states.get<Telemetry>(), nullptr);
}

}  // namespace
}  // namespace tolvenmarch::services
