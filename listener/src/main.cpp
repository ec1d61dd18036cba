#include <cstdio>

int main(int argc, char**) {
  if (argc > 1) {
    std::fputs("usage: tolvenmarch-listener [--app <name> | --wav <file> [--fast]] [--model <name>] [--translate-to ja|vi]\n", stderr);
    return 2;
  }
  return 0;
}
