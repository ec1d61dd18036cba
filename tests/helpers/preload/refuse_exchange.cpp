// Preloaded into a program (LD_PRELOAD) by the update checks: renameat2 refuses to swap two names
// (RENAME_EXCHANGE) as NFS, CIFS and several FUSE file systems do (EINVAL), or as a kernel without
// the call does (ENOSYS) when REFUSE_EXCHANGE_ERRNO is "ENOSYS" (or EBUSY, EPERM, EXDEV, named so;
// or ENOENT, as when one of the two folders is gone).
// With REFUSE_EXCHANGE_WHILE set to a path, it refuses only while that path exists (the installation
// "moved" to such a file system and back). With REFUSE_EXCHANGE_OF set to a path, it refuses only a
// swap that names that path (a folder the system keeps in place, which two fresh folders beside it
// do not show). Every other rename goes through.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool refusing(const char* one, const char* other) {
  const char* flag = ::getenv("REFUSE_EXCHANGE_WHILE");
  if (flag != nullptr && ::access(flag, F_OK) != 0) return false;
  const char* only = ::getenv("REFUSE_EXCHANGE_OF");
  return only == nullptr || ::strcmp(one, only) == 0 || ::strcmp(other, only) == 0;
}

int refusal_errno() {
  const char* name = ::getenv("REFUSE_EXCHANGE_ERRNO");
  if (name == nullptr) return EINVAL;
  struct Named {
    const char* name;
    int value;
  };
  static const Named kNamed[] = {{"ENOSYS", ENOSYS}, {"EBUSY", EBUSY}, {"EPERM", EPERM}, {"EXDEV", EXDEV}, {"ENOENT", ENOENT}};
  for (const Named& named : kNamed)
    if (::strcmp(name, named.name) == 0) return named.value;
  return EINVAL;
}

}  // namespace

extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned int flags) {
  if ((flags & RENAME_EXCHANGE) != 0 && refusing(old_path, new_path)) {
    errno = refusal_errno();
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
