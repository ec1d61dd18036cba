/*
 * Reads the platform name once and hands back the matching bundle, or an error that quotes the
 * name.
 */
#include "platform/platform.h"

#include "platform/linux/platform.h"
#include "platform/sim/platform.h"

namespace tolvenmarch::platform {

Result<Platform> choose(const env::Env& env) {
  std::string name = env(kPlatformVariable).value_or("");
  // The match is exact: "Sim" falls through to the error.
  if (name == "sim") return sim::make().platform();
  if (name.empty() || name == "linux") return linux::make(env);
  return fail("unknown platform \"" + name + "\" in " + std::string(kPlatformVariable) + " (expected linux or sim)");
}

}  // namespace tolvenmarch::platform
