#include <cstdio>
#include <cstring>

#include "shell/launch.h"
#include "util/env.h"
#include "util/folders.h"
#include "util/log.h"

namespace {

bool asks_for_version(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolvenmarch;
  // Answered before anything touches the disk.
  if (asks_for_version(argc, argv)) {
    std::puts(TOLVENMARCH_VERSION);
    return 0;
  }
  auto logs = folders::log_dir(env::process());
  if (!logs) {
    std::fprintf(stderr, "Failed to setup app: %s\n", logs.error().c_str());
    return 1;
  }
  if (auto started = log::init(*logs); !started) {
    std::fprintf(stderr, "Failed to setup app: %s\n", started.error().c_str());
    return 1;
  }
  log::get("tolvenmarch_lib")->info("tolvenmarch {} started", TOLVENMARCH_VERSION);
  return shell::run_shell();
}
