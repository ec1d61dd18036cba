// Preloaded into a program (LD_PRELOAD) by the update checks: renameat2 refuses to swap two names
// (RENAME_EXCHANGE) with EINVAL, as NFS, CIFS and several FUSE file systems do; every other rename
// goes through.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned int flags) {
  if ((flags & RENAME_EXCHANGE) != 0) {
    errno = EINVAL;
    return -1;
  }
  using Rename = int (*)(int, const char*, int, const char*, unsigned int);
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat2"));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(old_dir, old_path, new_dir, new_path, flags);
}
