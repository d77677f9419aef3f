// Loaded into the tool with LD_PRELOAD: just before the process truncates a regular file, another
// process appends a line of its own to it, through a descriptor of its own. Room for that line is
// made first by removing the file that ROOM_FOR_ANOTHER_LINE names, as another process may free
// space on a full disk; once the line is in, the file that ANOTHER_LINE_APPENDED names is made.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

void AppendAnotherLine(int fd) {
  const int saved = errno;
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    if (const char* room = std::getenv("ROOM_FOR_ANOTHER_LINE")) unlink(room);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int other = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    static const char kLine[] = "another process's line\n";
    const bool appended = other >= 0 && write(other, kLine, sizeof kLine - 1) == sizeof kLine - 1;
    if (other >= 0) close(other);
    const char* mark = std::getenv("ANOTHER_LINE_APPENDED");
    if (appended && mark) close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
  errno = saved;
}

}  // namespace

extern "C" int ftruncate(int fd, off_t length) {
  AppendAnotherLine(fd);
  using Ftruncate = int (*)(int, off_t);
  static const Ftruncate real = reinterpret_cast<Ftruncate>(dlsym(RTLD_NEXT, "ftruncate"));
  return real(fd, length);
}

extern "C" int ftruncate64(int fd, off64_t length) {
  AppendAnotherLine(fd);
  using Ftruncate = int (*)(int, off64_t);
  static const Ftruncate real = reinterpret_cast<Ftruncate>(dlsym(RTLD_NEXT, "ftruncate64"));
  return real(fd, length);
}
