// Preloaded into a program (LD_PRELOAD) by the settings and update checks: a disk whose flushes take
// long, as a busy or network disk's do. fsync, fdatasync and syncfs of a file or folder whose path
// contains SLOW_FLUSH_UNDER wait before they flush, as many milliseconds as the file named by
// SLOW_FLUSH_WHILE holds; while that file is missing (or holds 0) they go through at once, as every
// other flush does. While it holds the word "hold", they wait until it holds anything else; "hold"
// followed by a blank and a path holds only the flushes of that very file or folder.
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr long kHold = -1;

// The wait the flag file asks for now for a flush of `path`, in milliseconds, or kHold.
long wanted_delay(const char* path) {
  const char* flag = ::getenv("SLOW_FLUSH_WHILE");
  if (flag == nullptr) return 0;
  FILE* file = ::fopen(flag, "re");
  if (file == nullptr) return 0;
  char text[PATH_MAX + 8] = {};
  const size_t got = ::fread(text, 1, sizeof text - 1, file);
  ::fclose(file);
  text[got] = '\0';
  text[::strcspn(text, "\n")] = '\0';
  if (::strncmp(text, "hold", 4) != 0) return ::strtol(text, nullptr, 10);
  if (text[4] == '\0') return kHold;
  return text[4] == ' ' && ::strcmp(text + 5, path) == 0 ? kHold : 0;
}

void sleep_ms(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1'000'000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The path of what `fd` has open, when it lies under SLOW_FLUSH_UNDER.
bool path_under_the_folder(int fd, char (&path)[PATH_MAX]) {
  const char* under = ::getenv("SLOW_FLUSH_UNDER");
  if (under == nullptr || *under == '\0') return false;
  char link[64];
  ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length < 0) return false;
  path[length] = '\0';
  return ::strstr(path, under) != nullptr;
}

void wait_if_slowed(int fd) {
  char path[PATH_MAX];
  if (!path_under_the_folder(fd, path)) return;
  long delay = wanted_delay(path);
  if (delay == kHold) {
    while (wanted_delay(path) == kHold) sleep_ms(20);
    return;
  }
  if (delay > 0) sleep_ms(delay);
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

extern "C" int syncfs(int fd) { return flush_after_the_wait("syncfs", fd); }
