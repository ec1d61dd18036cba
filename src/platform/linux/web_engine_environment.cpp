/*
 * One table of settings drives all three functions, which set its names in this process and strip
 * the same names from a child's environment.
 */
#include "platform/linux/web_engine_environment.h"

#include <cstdlib>

namespace tolvenmarch::platform::linux {
namespace {

struct Setting {
  const char* name;
  const char* value;
};

constexpr Setting kSettings[] = {{"JSC_useJIT", "false"}};

}  // namespace

void set_web_engine_environment() {
  for (const Setting& setting : kSettings) ::setenv(setting.name, setting.value, 0);
}

GAppLaunchContext* new_user_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const Setting& setting : kSettings) g_app_launch_context_unsetenv(context, setting.name);
  return context;
}

char** user_program_environment() {
  char** environment = g_get_environ();
  // The call may return a different array, so its result replaces the pointer each time round.
  for (const Setting& setting : kSettings) environment = g_environ_unsetenv(environment, setting.name);
  return environment;
}

}  // namespace tolvenmarch::platform::linux
