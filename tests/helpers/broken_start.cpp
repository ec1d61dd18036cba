// Stands in for a new build that cannot run, in the update checks: it crashes at once (SIGSEGV).
// Built a second time as tolvenmarch_test_missing_library, against a shared library that is not
// where the loader looks, so that it never reaches main (the loader ends it with exit status 127).
#include <signal.h>

#ifdef TOLVENMARCH_NEEDS_GONE_LIBRARY
int tolvenmarch_gone_library_call();
#endif

int main() {
#ifdef TOLVENMARCH_NEEDS_GONE_LIBRARY
  return tolvenmarch_gone_library_call();
#else
  ::raise(SIGSEGV);
  return 0;
#endif
}
