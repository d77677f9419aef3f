// Loaded into the tool with LD_PRELOAD: getrandom fails, as on an older kernel (ENOSYS) or in a
// sandbox that forbids it (EPERM, with NO_GETRANDOM=EPERM); with NO_URANDOM set, /dev/urandom
// cannot be opened either.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Opens path as openat does, but /dev/urandom where NO_URANDOM is set.
int OpenUnlessRandom(int directory, const char* path, int flags, va_list rest) {
  using OpenAt = int (*)(int, const char*, int, ...);
  static const OpenAt real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
  if (std::getenv("NO_URANDOM") && std::strcmp(path, "/dev/urandom") == 0) {
    errno = EACCES;
    return -1;
  }
  return real(directory, path, flags, mode);
}

}  // namespace

extern "C" ssize_t getrandom(void*, size_t, unsigned int) {
  const char* kind = std::getenv("NO_GETRANDOM");
  errno = kind && std::strcmp(kind, "EPERM") == 0 ? EPERM : ENOSYS;
  return -1;
}

extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenUnlessRandom(AT_FDCWD, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenUnlessRandom(AT_FDCWD, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int openat(int directory, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenUnlessRandom(directory, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int openat64(int directory, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenUnlessRandom(directory, path, flags, rest);
  va_end(rest);
  return fd;
}
