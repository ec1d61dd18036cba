#include <cstdio>
#include <cstring>

#include "app/startup.h"

int main(int argc, char** argv) {
  // Answered before anything touches the disk or the desktop.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts(TOLVENMARCH_VERSION);
      return 0;
    }
  }
  return tolvenmarch::app::run(argc, argv);
}
