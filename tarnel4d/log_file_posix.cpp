// The debug log: which files may be one, and whole lines appended to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tarnel4d/posix.h"

namespace tarnel4d::platform {
namespace {

// Reading too, so that the start of an existing file tells whether it is a log.
constexpr int kLogFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

bool IsNullDevice(const struct stat& status) {
  return S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

bool MayOpenAsLog(const struct stat& status) {
  if (S_ISREG(status.st_mode) || IsNullDevice(status)) return true;
  errno = S_ISLNK(status.st_mode) ? ELOOP : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  return false;
}

// Nothing but a regular file or the null device is ever opened as a log: opening a terminal, a
// pipe or a tape has effects of its own. An existing file is looked at through a descriptor that
// opens nothing, and that very file is then opened, so that no other can take its name between.
int OpenExistingLog(int directory, const std::string& name) {
  const int found = OpenAt(directory, name, O_PATH | O_NOFOLLOW);
  if (found < 0) return -1;
  struct stat status;
  if (fstat(found, &status) != 0 || !MayOpenAsLog(status)) return Failed(found, errno);
  int fd = OpenAt(AT_FDCWD, "/proc/self/fd/" + std::to_string(found), kLogFlags & ~O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) fd = OpenAt(directory, name, kLogFlags);  // no /proc
  close(found);
  struct stat opened;
  if (fd < 0 || fstat(fd, &opened) != 0) return fd < 0 ? -1 : Failed(fd, errno);
  return SameFile(opened, status) ? fd : Failed(fd, EAGAIN);
}

// An existing file is written to only if it is the null device, or a regular file that is empty
// or already a debug log (EEXIST otherwise). In a directory that others may write to (as /tmp:
// the path's check asks for its sticky bit), another user's file is not written to, since that
// user may have put it there for this one to write through: the kernel's rule where
// fs.protected_regular is set, applied everywhere. Nor is a file with another name too: where
// fs.protected_hardlinks is not set, another user may have linked a private file of this one's
// there.
bool MayWriteToExistingLog(int file, int directory) {
  struct stat status;
  struct stat parent;
  if (fstat(file, &status) != 0 || fstat(directory, &parent) != 0) return false;
  if (IsNullDevice(status)) return true;
  const bool sharedDirectory = OthersMayWriteIn(directory, parent);
  if (sharedDirectory && status.st_uid != geteuid()) {
    errno = EACCES;
    return false;
  }
  if (sharedDirectory && status.st_nlink > 1) {
    errno = EMLINK;
    return false;
  }
  // Empty is what reads as nothing: a file of the kernel's may say 0 for its size and hold text.
  char head[kLogHeadSize];
  const ssize_t got = pread(file, head, sizeof head, 0);
  if (got < 0) return false;
  if ((got == 0 && status.st_size == 0) ||
      StartsAsDebugLog(std::string_view(head, static_cast<std::size_t>(got)))) {
    return true;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

LogFile::~LogFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  if (directory_ >= 0) close(static_cast<int>(directory_));
}

bool LogFile::Open(const std::string& path) {
  path_ = path;
  const std::size_t slash = path.find_last_of('/');
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name_.empty()) name_ = ".";  // a path ending in a slash names a directory
  const int directory = OpenTrustedDirectory(path.substr(0, slash + 1), false);
  if (directory < 0) return false;
  directory_ = directory;
  return OpenInDirectory();
}

bool LogFile::OpenIn(const SettingsDirectory& directory, const char* name) {
  path_ = directory.PathOf(name);
  name_ = name;
  const int duplicate = fcntl(static_cast<int>(directory.handle_), F_DUPFD_CLOEXEC, 3);
  if (duplicate < 0) return false;
  directory_ = duplicate;
  return OpenInDirectory();
}

bool LogFile::OpenInDirectory() {
  const int directory = static_cast<int>(directory_);
  if (IsLibraryFileName(name_, false)) {
    errno = EINVAL;
    return false;
  }
  int fd = OpenAt(directory, name_, kLogFlags | O_CREAT | O_EXCL, 0600);
  created_ = fd >= 0;
  if (created_) ForTheUserAlone(fd);
  if (fd < 0 && errno == EEXIST) fd = OpenExistingLog(directory, name_);
  if (fd < 0) return false;
  handle_ = fd;
  return created_ || MayWriteToExistingLog(fd, directory);
}

FileStamp LogFile::Position() const {
  struct stat status;
  FileStamp position;
  if (fstat(static_cast<int>(handle_), &status) == 0) {
    position.parts[0] = status.st_dev;
    position.parts[1] = status.st_ino;
    position.parts[2] = static_cast<std::uint64_t>(status.st_size);
  }
  return position;
}

bool LogFile::Append(const std::string& line) {
  if (!WriteWhole(static_cast<int>(handle_), line, cutShort_)) return false;
  created_ = false;
  return true;
}

// Only the file this Open created: not another that took its name since.
void LogFile::DiscardIfCreated() {
  SavedError saved;
  struct stat held;
  struct stat named;
  const int directory = static_cast<int>(directory_);
  if (created_ && fstat(static_cast<int>(handle_), &held) == 0 && held.st_size == 0 &&
      fstatat(directory, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(held, named)) {
    unlinkat(directory, name_.c_str(), 0);
  }
  created_ = false;
}

}  // namespace tarnel4d::platform
