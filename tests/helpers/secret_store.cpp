// Stores one secret where the program keeps it, through the program's own store on the desktop's
// Secret Service, for the real-desktop checks whose user has signed in before the program starts:
//   tolvenmarch_test_secret_store NAME VALUE
// Ends with 0 once stored, 1 (the store's error on standard error) when it was refused.
#include <cstdio>

#include "platform/linux/secrets.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <name> <value>\n", argv[0]);
    return 2;
  }
  tolvenmarch::platform::linux::Secrets secrets;
  auto stored = secrets.write(argv[1], argv[2]);
  if (!stored) {
    std::fprintf(stderr, "%s\n", stored.error().c_str());
    return 1;
  }
  return 0;
}
