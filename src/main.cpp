#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts(TOLVENMARCH_VERSION);
      return 0;
    }
  }
  std::fputs("tolvenmarch: the desktop shell is not built yet\n", stderr);
  return 0;
}
