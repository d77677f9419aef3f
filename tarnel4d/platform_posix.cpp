/*
 * Implements the POSIX side of the platform layer, with errno as the current error, plus helpers
 * that posix.h shares: descriptors opened close-on-exec and kept off the standard streams, stamps
 * built from stat, random bits, and writes that go out in one call. Writes are checked against the
 * file size limit first and run with SIGXFSZ blocked, so passing the limit fails with EFBIG
 * instead of ending the process.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tarnel4d/posix.h"

namespace tarnel4d::platform {
namespace {

bool ReadAll(int fd, unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    // A zero read, meaning end of file before size bytes arrived, fails too, as does any error
    // other than EINTR.
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool FitsSizeLimit(int fd, std::size_t size) {
  rlimit limit;
  struct stat status;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    // Without a limit, or on a non-regular file, nothing is checked here.
    return true;
  }
  // With a 900-byte file, a 200-byte line and a limit of 1024, the total of 1100 exceeds the
  // limit, so nothing is written.
  if (static_cast<rlim_t>(status.st_size) + size <= limit.rlim_cur) return true;
  errno = EFBIG;
  return false;
}

// The system's signal for a write past the limit is held back over the write, and taken.
ssize_t WriteWithinSizeLimit(int fd, const char* data, std::size_t size) {
  if (!FitsSizeLimit(fd, size)) return -1;
  sigset_t sizeSignal;
  sigset_t previous;
  sigemptyset(&sizeSignal);
  sigaddset(&sizeSignal, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &sizeSignal, &previous);
  const ssize_t written = write(fd, data, size);
  // Keeps write's errno across the signal clean-up below.
  SavedError saved;
  // When the caller already blocked SIGXFSZ, its mask is left alone and any pending signal stays
  // for it; otherwise pending ones are taken with a zero timeout and the mask is restored.
  if (!sigismember(&previous, SIGXFSZ)) {
    const timespec now{};
    while (sigtimedwait(&sizeSignal, nullptr, &now) == SIGXFSZ) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  return written;
}

}  // namespace

bool WriteWhole(int fd, const std::string& text, bool& cut) {
  const ssize_t written = WriteWithinSizeLimit(fd, text.data(), text.size());
  cut = written > 0 && static_cast<std::size_t>(written) < text.size();
  if (written < 0) return false;
  if (static_cast<std::size_t>(written) == text.size()) return true;
  // Cut short by the file size limit, else by the storage's room.
  if (FitsSizeLimit(fd, text.size() - static_cast<std::size_t>(written))) errno = ENOSPC;
  return false;
}

int OpenAt(int directory, const std::string& name, int flags, mode_t mode) {
  const int fd = openat(directory, name.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  // A descriptor from 0 to 2 is replaced by a copy above them and then closed; SavedError keeps
  // the copy's error if the copy failed.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  SavedError saved;
  close(fd);
  return moved;
}

int Failed(int fd, int error) {
  close(fd);
  errno = error;
  return -1;
}

void ForTheUserAlone(int fd) {
  SavedError saved;
  fchmod(fd, 0600);
}

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

FileStamp StampOf(const struct stat& status) {
  FileStamp stamp;
  const auto nanoseconds = [](const timespec& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(time.tv_nsec);
  };
  stamp.parts[0] = status.st_dev;
  stamp.parts[1] = status.st_ino;
  stamp.parts[2] = static_cast<std::uint64_t>(status.st_size);
  stamp.parts[3] = nanoseconds(status.st_mtim);
  stamp.parts[4] = nanoseconds(status.st_ctim);
  // Owner and mode share one part, so a chown or a chmod changes the stamp.
  stamp.parts[5] = (std::uint64_t{status.st_uid} << 32) | status.st_mode;
  return stamp;
}

bool RandomNumber(std::uint64_t& random) {
  unsigned char bytes[6] = {};
  bool got = false;
  for (int attempt = 0; attempt < 3 && !got; ++attempt) {
    const ssize_t read = getrandom(bytes, sizeof bytes, GRND_NONBLOCK);
    got = read == static_cast<ssize_t>(sizeof bytes);
    // Only EINTR is retried; a short read or any other error falls back to /dev/urandom.
    if (!got && (read >= 0 || errno != EINTR)) break;
  }
  if (!got) {
    const int fd = OpenAt(AT_FDCWD, "/dev/urandom", O_RDONLY | O_NOCTTY);
    if (fd < 0) return false;
    got = ReadAll(fd, bytes, sizeof bytes);
    SavedError saved;
    close(fd);
  }
  random = 0;
  // Six bytes give 48 bits, first byte highest: 01 02 03 04 05 06 becomes 0x010203040506.
  for (unsigned char byte : bytes) random = random << 8 | byte;
  return got;
}

const char kPathForm[] = "";  // paths are stored as their bytes

void CallAroundFork(void (*before)(), void (*after)()) { pthread_atfork(before, after, after); }

ErrorCode CurrentError() { return static_cast<ErrorCode>(errno); }
void SetCurrentError(ErrorCode code) { errno = static_cast<int>(code); }
ErrorCode InvalidArgumentError() { return EINVAL; }
ErrorCode OutOfMemoryError() { return ENOMEM; }
ErrorCode NameTooLongError() { return ENAMETOOLONG; }
std::string DescribeError(ErrorCode code) { return std::strerror(static_cast<int>(code)); }
bool IsOutOfRoom(ErrorCode code) { return code == ENOSPC || code == EDQUOT || code == EFBIG; }

bool MakeAbsolute(const std::string& path, std::string& absolute) {
  if (!path.empty() && path[0] == '/') {
    absolute = path;
    return true;
  }
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
  absolute = buffer.data();
  // Avoids a double slash when the working directory is the root.
  if (absolute.back() != '/') absolute += '/';
  absolute += path;
  return true;
}

std::string UtcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts;
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace tarnel4d::platform
