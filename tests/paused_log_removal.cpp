// Loaded into the tool with LD_PRELOAD: the removal of a file whose name ends in ".log" waits
// until the test lets it go. The process makes the file PAUSED_MARK names when it begins to wait,
// then waits for the file PAUSED_UNTIL names to appear, or 5 seconds at most.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

void PauseIfLog(const char* path) {
  const std::size_t length = std::strlen(path);
  const char* mark = std::getenv("PAUSED_MARK");
  const char* until = std::getenv("PAUSED_UNTIL");
  if (length < 4 || std::strcmp(path + length - 4, ".log") != 0 || !mark || !until) return;
  const int saved = errno;
  close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  for (int waited = 0; waited < 500 && access(until, F_OK) != 0; ++waited) usleep(10000);
  errno = saved;
}

}  // namespace

extern "C" int unlink(const char* path) {
  PauseIfLog(path);
  using Unlink = int (*)(const char*);
  static const Unlink real = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlink"));
  return real(path);
}

extern "C" int unlinkat(int directory, const char* path, int flags) {
  PauseIfLog(path);
  using Unlinkat = int (*)(int, const char*, int);
  static const Unlinkat real = reinterpret_cast<Unlinkat>(dlsym(RTLD_NEXT, "unlinkat"));
  return real(directory, path, flags);
}
