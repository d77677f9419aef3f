// Loaded into the tool with LD_PRELOAD: with KILLED_AFTER_MKDIR set, the process is killed
// (SIGKILL, as by a crash or a power cut) right after it has made its first directory.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

int KilledIfMade(int result) {
  if (result == 0 && std::getenv("KILLED_AFTER_MKDIR")) kill(getpid(), SIGKILL);
  return result;
}

}  // namespace

extern "C" int mkdir(const char* path, mode_t mode) {
  using Mkdir = int (*)(const char*, mode_t);
  static const Mkdir real = reinterpret_cast<Mkdir>(dlsym(RTLD_NEXT, "mkdir"));
  return KilledIfMade(real(path, mode));
}

extern "C" int mkdirat(int directory, const char* path, mode_t mode) {
  using Mkdirat = int (*)(int, const char*, mode_t);
  static const Mkdirat real = reinterpret_cast<Mkdirat>(dlsym(RTLD_NEXT, "mkdirat"));
  return KilledIfMade(real(directory, path, mode));
}
