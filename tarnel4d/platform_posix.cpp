#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tarnel4d/platform.h"

namespace tarnel4d::platform {
namespace {

constexpr int kMostLinksOnAPath = 40;  // as the kernel follows at most
constexpr char kLockFile[] = ".lock";

// A line or a setting that would pass the process's file size limit is not begun: it would be
// cut short.
bool FitsSizeLimit(int fd, std::size_t size) {
  rlimit limit;
  struct stat status;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    return true;
  }
  if (static_cast<rlim_t>(status.st_size) + size <= limit.rlim_cur) return true;
  errno = EFBIG;
  return false;
}

// A write past the file size limit (another process may have grown the file since it was
// looked at) fails with EFBIG instead of ending the process: the system's signal for it is held
// back over the write, and taken.
ssize_t WriteWithinSizeLimit(int fd, const char* data, std::size_t size) {
  if (!FitsSizeLimit(fd, size)) return -1;
  sigset_t sizeSignal;
  sigset_t previous;
  sigemptyset(&sizeSignal);
  sigaddset(&sizeSignal, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &sizeSignal, &previous);
  const ssize_t written = write(fd, data, size);
  SavedError saved;
  if (!sigismember(&previous, SIGXFSZ)) {
    const timespec now{};
    while (sigtimedwait(&sizeSignal, nullptr, &now) == SIGXFSZ) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  return written;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = WriteWithinSizeLimit(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// True when name in directory is the file that file stands for.
bool NameIsFile(int directory, const char* name, int file) {
  struct stat named;
  struct stat held;
  return fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(file, &held) == 0 &&
         SameFile(named, held);
}

constexpr std::size_t kRandomDigits = 12;

// Temporary files are named .<name>.<writer's pid>.<12 hex digits>, and nothing else is one.
bool IsTemporaryName(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::size_t dot = name.find('.', prefix.size());
  if (dot == prefix.size() || dot == std::string::npos || name.size() - dot - 1 != kRandomDigits) {
    return false;
  }
  const auto digits = [&name](std::size_t from, std::size_t to, const char* allowed) {
    return name.find_first_not_of(allowed, from) >= to;
  };
  return digits(prefix.size(), dot, "0123456789") &&
         digits(dot + 1, name.size(), "0123456789abcdef");
}

// A writer holds a lock on its temporary file for as long as it lives, wherever it runs; a
// temporary file that nobody holds is what a dead writer left.
void RemoveStaleTemporaries(int directory, const std::string& prefix) {
  const int listed = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  SavedError saved;
  DIR* listing = fdopendir(listed);
  if (listing == nullptr) {
    close(listed);
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    if (!IsTemporaryName(entry->d_name, prefix)) continue;
    const int fd = openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(directory, entry->d_name, 0);
    close(fd);
  }
  closedir(listing);
}

// The environment is not followed in a set-user-ID program: its variables are the caller's.
const char* Variable(const char* name) {
  const char* value = secure_getenv(name);
  return value && *value ? value : nullptr;
}

std::string HomeDirectory() {
  const char* home = Variable("HOME");
  if (home && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return found->pw_dir;
  }
  return "";
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A relative location would name another directory in every working directory, so a relative
// TARNEL4D_HOME is refused, and a relative XDG_STATE_HOME or HOME ignored.
bool FindSettingsDirectory(std::string& directory) {
  if (const char* own = Variable("TARNEL4D_HOME")) {
    if (own[0] != '/') {
      errno = EINVAL;
      return false;
    }
    directory = WithoutTrailingSlashes(own);
    return true;
  }
  const char* state = Variable("XDG_STATE_HOME");
  if (state && state[0] == '/') {
    directory = WithoutTrailingSlashes(state) + "/tarnel4d";
    return true;
  }
  const std::string home = HomeDirectory();
  if (home.empty()) {
    errno = ENOENT;
    return false;
  }
  directory = WithoutTrailingSlashes(home) + "/.local/state/tarnel4d";
  return true;
}

// A file the library makes is the user's to read and write whatever the umask: a narrow one would
// otherwise leave a setting that no process can read, or a lock that no later run can open. A
// file system without modes keeps its own.
void ForTheUserAlone(int file) {
  SavedError saved;
  fchmod(file, 0600);
}

bool OwnedByTheUserOrRoot(const struct stat& status) {
  return status.st_uid == geteuid() || status.st_uid == 0;
}

bool OthersMayWriteIn(const struct stat& directory) {
  return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A directory whose entries no other user can change, or only their own (the sticky bit, as on
// /tmp), so that what in it is the user's or root's stays so.
bool IsTrustedDirectory(const struct stat& directory) {
  return S_ISDIR(directory.st_mode) && OwnedByTheUserOrRoot(directory) &&
         (!OthersMayWriteIn(directory) || (directory.st_mode & S_ISVTX) != 0);
}

int Failed(int fd, int error) {
  close(fd);
  errno = error;
  return -1;
}

int OpenRoot() {
  struct stat status;
  const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return -1;
  if (fstat(root, &status) != 0) return Failed(root, errno);
  return IsTrustedDirectory(status) ? root : Failed(root, EPERM);
}

// The names of path, the first one last.
std::vector<std::string> NamesOf(const std::string& path) {
  std::vector<std::string> names;
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (end > start) names.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    end = slash;
  }
  return names;
}

bool ReadLink(int directory, const std::string& name, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlinkat(directory, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// A directory made here is the user's alone whatever the umask, and is made durable with its
// parent's entry for it, so that a setting in it survives a crash; doubt about that durability
// does not fail the call, nor does a file system without modes.
bool MakeDirectory(int parent, const std::string& name) {
  if (mkdirat(parent, name.c_str(), 0700) != 0) return errno == EEXIST;
  SavedError saved;
  [[maybe_unused]] const int changed = fchmodat(parent, name.c_str(), 0700, 0);
  const int synced = openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (synced >= 0) {
    fsync(synced);
    close(synced);
  }
  return true;
}

// Opens the directory at the absolute path one name at a time, following symbolic links as the
// kernel does, but only through directories and links that no other user can change: one who
// could would decide, at any time later, where the work done there goes. EPERM otherwise. With
// create, missing directories are made for the user alone; with followLast unset, a symbolic
// link as the last name is refused (ELOOP).
int OpenTrustedDirectory(const std::string& path, bool create, bool followLast) {
  int directory = OpenRoot();
  if (directory < 0) return -1;
  std::vector<std::string> names = NamesOf(path);
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.back());
    names.pop_back();
    if (name == ".") continue;
    struct stat entry;
    if (fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !create || !MakeDirectory(directory, name) ||
          fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return Failed(directory, errno);
      }
    }
    const bool link = S_ISLNK(entry.st_mode);
    if (link && ((names.empty() && !followLast) || ++links > kMostLinksOnAPath)) {
      return Failed(directory, ELOOP);
    }
    if (!OwnedByTheUserOrRoot(entry)) return Failed(directory, EPERM);
    if (link) {
      std::string target;
      if (!ReadLink(directory, name, target)) return Failed(directory, errno);
      if (!target.empty() && target[0] == '/') {
        close(directory);
        directory = OpenRoot();
        if (directory < 0) return -1;
      }
      for (std::string& more : NamesOf(target)) names.push_back(std::move(more));
      continue;
    }
    const int next = openat(directory, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return Failed(directory, errno);
    close(directory);
    directory = next;
    struct stat opened;
    if (fstat(directory, &opened) != 0) return Failed(directory, errno);
    if (!SameFile(opened, entry) || !IsTrustedDirectory(opened)) return Failed(directory, EPERM);
  }
  return directory;
}

bool ReadAll(int fd, unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// From the kernel, or where getrandom is missing or forbidden (an older kernel, a sandbox), from
// /dev/urandom; failing both, the switch fails with the reason rather than wait under the lock.
bool RandomBytes(unsigned char* bytes, std::size_t size) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t got = getrandom(bytes, size, GRND_NONBLOCK);
    if (got == static_cast<ssize_t>(size)) return true;
    if (got >= 0 || errno != EINTR) break;
  }
  const int fd = open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool got = ReadAll(fd, bytes, size);
  SavedError saved;
  close(fd);
  return got;
}

bool RandomSuffix(std::string& suffix) {
  unsigned char bytes[kRandomDigits / 2] = {};
  if (!RandomBytes(bytes, sizeof bytes)) return false;
  suffix.clear();
  for (unsigned char byte : bytes) {
    suffix += "0123456789abcdef"[byte >> 4];
    suffix += "0123456789abcdef"[byte & 15];
  }
  return true;
}

// A new temporary file in directory, locked by this writer for as long as it lives. Random names
// do not meet each other; a few tries allow for a leftover that holds one.
int CreateTemporary(int directory, const std::string& prefix, std::string& name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string suffix;
    if (!RandomSuffix(suffix)) return -1;
    name = prefix + std::to_string(getpid()) + "." + suffix;
    const int fd = openat(directory, name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    ForTheUserAlone(fd);
    if (flock(fd, LOCK_EX) != 0) {
      SavedError saved;
      close(fd);
      unlinkat(directory, name.c_str(), 0);
      return -1;
    }
    return fd;
  }
  return -1;  // EEXIST
}

bool IsNullDevice(const struct stat& status) {
  return S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

// In a directory that others may write to (as /tmp: the path's check asks for its sticky bit),
// another user's file is not written to, since that user may have put it there for this one to
// write through: the kernel's rule where fs.protected_regular is set, applied everywhere. Nor is
// a file with another name too: where fs.protected_hardlinks is not set, another user may have
// linked a private file of this one's there.
bool MayWriteToExistingLog(int file, int directory) {
  struct stat status;
  struct stat parent;
  if (fstat(file, &status) != 0 || fstat(directory, &parent) != 0) return false;
  if (IsNullDevice(status)) return true;
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (OthersMayWriteIn(parent) && status.st_uid != geteuid()) {
    errno = EACCES;
    return false;
  }
  if (OthersMayWriteIn(parent) && status.st_nlink > 1) {
    errno = EMLINK;
    return false;
  }
  return true;
}

constexpr int kLogFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool MayOpenAsLog(const struct stat& status) {
  if (S_ISREG(status.st_mode) || IsNullDevice(status)) return true;
  errno = S_ISLNK(status.st_mode) ? ELOOP : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  return false;
}

// Nothing but a regular file or the null device is ever opened as a log: opening a terminal, a
// pipe or a tape has effects of its own. An existing file is looked at through a descriptor that
// opens nothing, and that very file is then opened, so that no other can take its name between.
int OpenExistingLog(int directory, const std::string& name) {
  const int found = openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (found < 0) return -1;
  struct stat status;
  if (fstat(found, &status) != 0 || !MayOpenAsLog(status)) return Failed(found, errno);
  int fd = open(("/proc/self/fd/" + std::to_string(found)).c_str(), kLogFlags & ~O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) fd = openat(directory, name.c_str(), kLogFlags);  // no /proc
  close(found);
  struct stat opened;
  if (fd < 0 || fstat(fd, &opened) != 0) return fd < 0 ? -1 : Failed(fd, errno);
  return SameFile(opened, status) ? fd : Failed(fd, EAGAIN);
}

bool IsLibraryFile(int directory, const std::string& name, int settingsDirectory) {
  struct stat one;
  struct stat other;
  const bool inSettings =
      fstat(directory, &one) == 0 && fstat(settingsDirectory, &other) == 0 && SameFile(one, other);
  return inSettings && (name == kSettingFile || name == kLockFile ||
                        IsTemporaryName(name, TemporaryPrefix(kSettingFile)));
}

// The replacement of name is modified later than name was, however coarse the clock, so that
// its stamp differs from that of every earlier version even where the new file takes the number
// of an old one.
bool LaterThan(int directory, const char* name, int replacement) {
  struct stat old;
  struct stat made;
  if (fstatat(directory, name, &old, AT_SYMLINK_NOFOLLOW) != 0 || fstat(replacement, &made) != 0) {
    return true;
  }
  const timespec& before = old.st_mtim;
  const timespec& now = made.st_mtim;
  if (now.tv_sec > before.tv_sec || (now.tv_sec == before.tv_sec && now.tv_nsec > before.tv_nsec)) {
    return true;
  }
  timespec times[2] = {{0, UTIME_OMIT}, before};
  if (++times[1].tv_nsec == 1000000000) times[1] = {before.tv_sec + 1, 0};
  return futimens(replacement, times) == 0;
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
  stamp.parts[5] = (std::uint64_t{status.st_uid} << 32) | status.st_mode;
  return stamp;
}

// A line cut short by a full disk is taken back, as long as no other process has appended since.
void TakeBackCutLine(int fd, std::size_t written) {
  SavedError saved;
  const off_t end = lseek(fd, 0, SEEK_CUR);
  struct stat status;
  if (end >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == end) {
    [[maybe_unused]] const int cut = ftruncate(fd, end - static_cast<off_t>(written));
  }
}

}  // namespace

const char kPathForm[] = "";  // paths are stored as their bytes

void CallAroundFork(void (*before)(), void (*after)()) { pthread_atfork(before, after, after); }

bool StampInSettingsDirectory(const char* name, FileStamp& stamp) {
  std::string directory;
  if (!FindSettingsDirectory(directory)) return false;
  struct stat status;
  if (fstatat(AT_FDCWD, (directory + "/" + name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    stamp = StampOf(status);
    return true;
  }
  stamp = FileStamp{};
  return errno == ENOENT || errno == ENOTDIR;
}

ErrorCode CurrentError() { return static_cast<ErrorCode>(errno); }
void SetCurrentError(ErrorCode code) { errno = static_cast<int>(code); }
ErrorCode InvalidArgumentError() { return EINVAL; }
ErrorCode OutOfMemoryError() { return ENOMEM; }
ErrorCode NameTooLongError() { return ENAMETOOLONG; }
std::string DescribeError(ErrorCode code) { return std::strerror(static_cast<int>(code)); }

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
  if (absolute.back() != '/') absolute += '/';
  absolute += path;
  return true;
}

OpenFile::~OpenFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

SettingsDirectory::~SettingsDirectory() {
  if (lock_ >= 0) close(static_cast<int>(lock_));  // releases the lock too
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

// Only the user may have put anything in the directory; a symbolic link to it is not followed,
// and is refused as for a log (ELOOP).
bool SettingsDirectory::Open(bool create) {
  if (!FindSettingsDirectory(path_)) return false;
  const int found = OpenTrustedDirectory(path_, create, false);
  if (found < 0) return false;
  const int fd = openat(found, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  {
    SavedError saved;
    close(found);
  }
  if (fd < 0) return false;
  handle_ = fd;
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  if (status.st_uid != geteuid() || OthersMayWriteIn(status)) {
    errno = EPERM;
    return false;
  }
  return true;
}

std::string SettingsDirectory::PathOf(const char* name) const {
  return path_ == "/" ? path_ + name : path_ + "/" + name;
}

bool SettingsDirectory::ReadSmallFile(const char* name, std::string& contents,
                                      FileStamp& stamp) const {
  const int fd =
      openat(static_cast<int>(handle_), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  bool readOk = fstat(fd, &status) == 0;
  if (readOk && (!S_ISREG(status.st_mode) || status.st_size > off_t{kLargestSmallFile})) {
    errno = EINVAL;
    readOk = false;
  }
  if (readOk && status.st_uid != geteuid()) {
    errno = EPERM;
    readOk = false;
  }
  if (readOk) stamp = StampOf(status);
  contents.clear();
  char buffer[4096];
  while (readOk && contents.size() <= kLargestSmallFile) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) readOk = false;
    if (got <= 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  SavedError saved;
  close(fd);
  return readOk;
}

// A lock file rather than the directory itself: it opens for writing (which locks on network
// file systems need) and for the user alone, so that no other user can hold the lock.
bool SettingsDirectory::Lock() {
  if (lock_ < 0) {
    const int fd = openat(static_cast<int>(handle_), kLockFile,
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    lock_ = fd;
    ForTheUserAlone(fd);
  }
  while (flock(static_cast<int>(lock_), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void SettingsDirectory::Unlock() {
  SavedError saved;
  if (lock_ >= 0) flock(static_cast<int>(lock_), LOCK_UN);
}

bool SettingsDirectory::Replace(const char* name, const std::string& contents,
                                OpenFile& replacement) {
  const int directory = static_cast<int>(handle_);
  const std::string prefix = TemporaryPrefix(name);
  std::string temporary;
  const int fd = CreateTemporary(directory, prefix, temporary);
  if (fd < 0) return false;
  if (!WriteAll(fd, contents.data(), contents.size()) || !LaterThan(directory, name, fd) ||
      fsync(fd) != 0 || renameat(directory, temporary.c_str(), directory, name) != 0) {
    SavedError saved;
    close(fd);
    unlinkat(directory, temporary.c_str(), 0);
    return false;
  }
  if (replacement.handle_ >= 0) close(static_cast<int>(replacement.handle_));
  replacement.handle_ = fd;
  RemoveStaleTemporaries(directory, prefix);
  // The new setting is in force from the rename on; a failed sync leaves only its durability in
  // doubt, so the replacement stands.
  fsync(directory);
  return true;
}

bool SettingsDirectory::StillHolds(const char* name, const OpenFile& replacement) const {
  return NameIsFile(static_cast<int>(handle_), name, static_cast<int>(replacement.handle_));
}

LogFile::~LogFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  if (directory_ >= 0) close(static_cast<int>(directory_));
}

bool LogFile::Open(const std::string& path, const SettingsDirectory* settings) {
  path_ = path;
  const std::size_t slash = path.find_last_of('/');
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name_.empty()) name_ = ".";  // a path ending in a slash names a directory
  const int directory = OpenTrustedDirectory(path.substr(0, slash + 1), false, true);
  if (directory < 0) return false;
  directory_ = directory;
  if (settings && IsLibraryFile(directory, name_, static_cast<int>(settings->handle_))) {
    errno = EINVAL;
    return false;
  }
  return OpenInDirectory();
}

bool LogFile::OpenIn(const SettingsDirectory& directory, const char* name) {
  path_ = directory.PathOf(name);
  name_ = name;
  const int duplicate = fcntl(static_cast<int>(directory.handle_), F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return false;
  directory_ = duplicate;
  return OpenInDirectory();
}

bool LogFile::OpenInDirectory() {
  const int directory = static_cast<int>(directory_);
  int fd = openat(directory, name_.c_str(), kLogFlags | O_CREAT | O_EXCL, 0600);
  created_ = fd >= 0;
  if (created_) ForTheUserAlone(fd);
  if (fd < 0 && errno == EEXIST) fd = OpenExistingLog(directory, name_);
  if (fd < 0) return false;
  handle_ = fd;
  return created_ || MayWriteToExistingLog(fd, directory);
}

bool LogFile::Append(const std::string& line) {
  const int fd = static_cast<int>(handle_);
  const ssize_t written = WriteWithinSizeLimit(fd, line.data(), line.size());
  if (written < 0) return false;
  if (static_cast<std::size_t>(written) != line.size()) {
    TakeBackCutLine(fd, static_cast<std::size_t>(written));
    errno = ENOSPC;
    return false;
  }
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
