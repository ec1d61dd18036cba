/*
 * Turns an exception thrown while the spawner is built into a logged warning and an empty result.
 */
#include "util/job.h"

#include <exception>

#include "util/log.h"

namespace tolvenmarch::job {

std::optional<Job> create() {
  try {
    return std::make_shared<process::Spawner>();
  } catch (const std::exception& e) {
    log::get("tolvenmarch_lib::job")->warn("could not create the job for child processes: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace tolvenmarch::job
