// Preloaded into a program (LD_PRELOAD) by the settings checks: a disk whose flushes take long, as a
// busy or network disk's do. fsync and fdatasync of a file or folder whose path contains SLOW_FLUSH_UNDER
// wait before they flush, as many milliseconds as the file named by SLOW_FLUSH_WHILE holds; while that
// file is missing (or holds 0) they go through at once, as every other flush does.
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The wait the flag file asks for now, in milliseconds.
long wanted_delay() {
  const char* flag = ::getenv("SLOW_FLUSH_WHILE");
  if (flag == nullptr) return 0;
  FILE* file = ::fopen(flag, "re");
  if (file == nullptr) return 0;
  long delay = 0;
  if (::fscanf(file, "%ld", &delay) != 1) delay = 0;
  ::fclose(file);
  return delay;
}

bool under_the_folder(int fd) {
  const char* under = ::getenv("SLOW_FLUSH_UNDER");
  if (under == nullptr || *under == '\0') return false;
  char link[64];
  char path[PATH_MAX];
  ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length < 0) return false;
  path[length] = '\0';
  return ::strstr(path, under) != nullptr;
}

void wait_if_slowed(int fd) {
  if (!under_the_folder(fd)) return;
  long delay = wanted_delay();
  if (delay <= 0) return;
  timespec left{delay / 1000, (delay % 1000) * 1'000'000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int flush_after_the_wait(const char* name, int fd) {
  using Flush = int (*)(int);
  const auto flush = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, name));
  int saved = errno;
  wait_if_slowed(fd);
  errno = saved;
  return flush(fd);
}

}  // namespace

extern "C" int fsync(int fd) { return flush_after_the_wait("fsync", fd); }

extern "C" int fdatasync(int fd) { return flush_after_the_wait("fdatasync", fd); }
