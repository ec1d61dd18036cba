#include <cstdio>
#include <cstring>

#include "shell/launch.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts(TOLVENMARCH_VERSION);
      return 0;
    }
  }
  return tolvenmarch::shell::run_shell();
}
