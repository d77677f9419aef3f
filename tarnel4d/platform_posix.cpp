#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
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

constexpr std::size_t kLargestSmallFile = 64 * 1024;

// The error of a failed step, kept across the clean-up that follows it.
class SavedError {
 public:
  SavedError() : code_(errno) {}
  ~SavedError() { errno = code_; }

 private:
  int code_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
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

bool SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  SavedError saved;
  close(fd);
  return synced;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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

// A writer holds a lock on its temporary file for as long as it lives, wherever it runs; a
// temporary file that nobody holds is what a dead writer left. Temporary files are named
// .<name>.<writer's pid>.<random>.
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
    if (std::string(entry->d_name).compare(0, prefix.size(), prefix) != 0) continue;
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

// A directory made here is the user's alone in the same way, and is made durable with its
// parent's entry for it, so that a setting in it survives a crash; doubt about that durability
// does not fail the call.
bool MakeDirectory(const std::string& directory) {
  if (mkdir(directory.c_str(), 0700) != 0) return errno == EEXIST;
  SavedError saved;
  // As for a file, a file system without modes keeps its own; that fails nothing here.
  [[maybe_unused]] const int changed =
      fchmodat(AT_FDCWD, directory.c_str(), 0700, AT_SYMLINK_NOFOLLOW);
  SyncDirectory(ParentOf(directory));
  return true;
}

bool CreateDirectoryPath(const std::string& directory) {
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    if (!MakeDirectory(directory.substr(0, slash))) return false;
  }
  return MakeDirectory(directory);
}

// Only the user may have put anything in the directory.
bool IsTheUsersOwn(int directory) {
  struct stat status;
  if (fstat(directory, &status) != 0) return false;
  if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EPERM;
    return false;
  }
  return true;
}

std::string RandomSuffix() {
  unsigned char bytes[6] = {};
  for (std::size_t got = 0; got < sizeof bytes;) {
    const ssize_t more = getrandom(bytes + got, sizeof bytes - got, 0);
    if (more > 0) got += static_cast<std::size_t>(more);
  }
  std::string suffix;
  for (unsigned char byte : bytes) {
    suffix += "0123456789abcdef"[byte >> 4];
    suffix += "0123456789abcdef"[byte & 15];
  }
  return suffix;
}

// A new temporary file in directory, locked by this writer for as long as it lives.
int CreateTemporary(int directory, const std::string& prefix, std::string& name) {
  for (;;) {
    name = prefix + std::to_string(getpid()) + "." + RandomSuffix();
    const int fd =
        openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
}

bool IsNullDevice(const struct stat& status) {
  return S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

// The rule the kernel applies where fs.protected_regular is set, applied everywhere: another
// user's file in a shared directory that keeps users from removing each other's files is not
// written to, since that user may have put it there for this one to write through. Nor is a file
// with another name too in a directory that another user may write to (its owner, or anyone its
// mode lets): where fs.protected_hardlinks is not set, that user may have linked a private file
// of this one's there.
bool MayWriteToExistingLog(int file, int directory) {
  struct stat status;
  struct stat parent;
  if (fstat(file, &status) != 0 || fstat(directory, &parent) != 0) return false;
  if (IsNullDevice(status)) return true;
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return false;
  }
  const bool openToOthers = (parent.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (openToOthers && (parent.st_mode & S_ISVTX) && status.st_uid != geteuid()) {
    errno = EACCES;
    return false;
  }
  const bool anotherUsers = parent.st_uid != geteuid() && parent.st_uid != 0;
  if ((openToOthers || anotherUsers) && status.st_nlink > 1) {
    errno = EMLINK;
    return false;
  }
  return true;
}

}  // namespace

const char kPathForm[] = "";  // paths are stored as their bytes

ErrorCode CurrentError() { return static_cast<ErrorCode>(errno); }
void SetCurrentError(ErrorCode code) { errno = static_cast<int>(code); }
ErrorCode InvalidArgumentError() { return EINVAL; }
ErrorCode OutOfMemoryError() { return ENOMEM; }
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

bool SettingsDirectory::Open(bool create) {
  if (!FindSettingsDirectory(path_) || (create && !CreateDirectoryPath(path_))) return false;
  const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat status;
    if (errno == ENOTDIR && lstat(path_.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      errno = ELOOP;  // said as for a log that is a symbolic link
    }
    return false;
  }
  handle_ = fd;
  return IsTheUsersOwn(fd);
}

std::string SettingsDirectory::PathOf(const char* name) const {
  return path_ == "/" ? path_ + name : path_ + "/" + name;
}

bool SettingsDirectory::ReadSmallFile(const char* name, std::string& contents) const {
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
    const int fd = openat(static_cast<int>(handle_), ".lock",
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
  const std::string prefix = "." + std::string(name) + ".";
  std::string temporary;
  const int fd = CreateTemporary(directory, prefix, temporary);
  if (fd < 0) return false;
  if (!WriteAll(fd, contents.data(), contents.size()) || fsync(fd) != 0 ||
      renameat(directory, temporary.c_str(), directory, name) != 0) {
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

bool LogFile::Open(const std::string& path) {
  path_ = path;
  const std::size_t slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : ParentOf(path);
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name_.empty()) name_ = ".";  // a path ending in a slash names a directory
  const int directory = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  directory_ = directory;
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

// Always with O_CREAT, so that where the kernel protects shared directories its rule holds too.
bool LogFile::OpenInDirectory() {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const int directory = static_cast<int>(directory_);
  int fd = openat(directory, name_.c_str(), kFlags | O_EXCL, 0600);
  created_ = fd >= 0;
  if (created_) ForTheUserAlone(fd);
  if (fd < 0 && errno == EEXIST) fd = openat(directory, name_.c_str(), kFlags, 0600);
  if (fd < 0) return false;
  handle_ = fd;
  return created_ || MayWriteToExistingLog(fd, directory);
}

bool LogFile::Is(const SettingsDirectory& directory, const char* name) const {
  return NameIsFile(static_cast<int>(directory.handle_), name, static_cast<int>(handle_));
}

bool LogFile::Append(const std::string& line) {
  const int fd = static_cast<int>(handle_);
  const ssize_t written = write(fd, line.data(), line.size());
  if (written < 0) return false;
  if (static_cast<std::size_t>(written) != line.size()) {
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
