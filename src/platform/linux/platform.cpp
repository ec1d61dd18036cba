#include "platform/linux/platform.h"

namespace tolvenmarch::platform::linux {

Result<Platform> make(const env::Env&) {
  return fail("the Linux desktop layer is not available yet; set TOLVENMARCH_PLATFORM=sim for the simulated desktop");
}

}  // namespace tolvenmarch::platform::linux
