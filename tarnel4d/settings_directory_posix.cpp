// The settings directory: where it is, and its files replaced whole, durably, under its lock.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarnel4d/posix.h"

namespace tarnel4d::platform {
namespace {

// The environment is not followed in a set-user-ID program: its variables are the caller's.
const char* SecureVariable(const char* name) {
  const char* value = secure_getenv(name);
  return value && *value ? value : nullptr;
}

// $HOME, else the home in the password database, looked up once for each user the process runs
// as: a daemon without HOME would otherwise ask the name service at every call.
std::string HomeDirectory() {
  const char* home = SecureVariable("HOME");
  if (home && home[0] == '/') return home;
  static uid_t knownUser = static_cast<uid_t>(-1);
  static std::string knownHome;
  if (knownUser != geteuid()) {
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    const bool got =
        getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
    knownHome = got && found->pw_dir && found->pw_dir[0] == '/' ? found->pw_dir : "";
    knownUser = geteuid();
  }
  return knownHome;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// $TARNEL4D_HOME, else $XDG_STATE_HOME/tarnel4d, else ~/.local/state/tarnel4d. A relative
// location would name another directory in every working directory, so a relative TARNEL4D_HOME
// is refused, and a relative XDG_STATE_HOME or HOME ignored.
bool FindSettingsDirectory(std::string& directory) {
  if (const char* own = SecureVariable("TARNEL4D_HOME")) {
    if (own[0] != '/') {
      errno = EINVAL;
      return false;
    }
    directory = WithoutTrailingSlashes(own);
    return true;
  }
  const char* state = SecureVariable("XDG_STATE_HOME");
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

// A writer holds a lock on its temporary file for as long as it lives, wherever it runs; a
// temporary file that nobody holds is what a dead writer left.
void RemoveStaleTemporaries(int directory, const char* name) {
  const int listed = OpenAt(directory, ".", O_RDONLY | O_DIRECTORY);
  if (listed < 0) return;
  SavedError saved;
  DIR* listing = fdopendir(listed);
  if (listing == nullptr) {
    close(listed);
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    if (!IsTemporaryName(entry->d_name, name, false)) continue;
    const int fd = OpenAt(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(directory, entry->d_name, 0);
    close(fd);
  }
  closedir(listing);
}

// A new temporary file for name, locked by this writer for as long as it lives. Random names do
// not meet each other; a few tries allow for a leftover that holds one.
int CreateTemporary(int directory, const char* name, std::string& temporary) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::uint64_t random = 0;
    if (!RandomNumber(random)) return -1;
    temporary = TemporaryName(name, ProcessId(), random);
    const int fd =
        OpenAt(directory, temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    ForTheUserAlone(fd);
    if (flock(fd, LOCK_EX) != 0) {
      SavedError saved;
      close(fd);
      unlinkat(directory, temporary.c_str(), 0);
      return -1;
    }
    return fd;
  }
  return -1;  // EEXIST
}

// The stamp of name in directory, the all-zero one when there is no such file.
bool StampAt(int directory, const std::string& name, FileStamp& stamp) {
  struct stat status;
  stamp = FileStamp{};
  if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT || errno == ENOTDIR;
  }
  stamp = StampOf(status);
  return true;
}

bool IsLater(const timespec& one, const timespec& other) {
  return one.tv_sec > other.tv_sec || (one.tv_sec == other.tv_sec && one.tv_nsec > other.tv_nsec);
}

// The later modification time of name in directory and of the lock, which keeps that of a
// setting that was removed.
timespec LatestTime(int directory, const char* name, int lock) {
  struct stat old;
  struct stat locked;
  timespec latest{};
  if (fstatat(directory, name, &old, AT_SYMLINK_NOFOLLOW) == 0) latest = old.st_mtim;
  if (fstat(lock, &locked) == 0 && IsLater(locked.st_mtim, latest)) latest = locked.st_mtim;
  return latest;
}

// Sets file to a modification time later than before, as the file system keeps it (whole seconds
// on some, two on others), however coarse the clock, so that the stamp of a new setting differs
// from that of every earlier one even where the new file takes the number of an old one.
void ModifyLaterThan(int file, const timespec& before) {
  SavedError saved;
  for (const long step : {1L, 1000000000L, 2000000000L}) {
    struct stat made;
    if (fstat(file, &made) != 0 || IsLater(made.st_mtim, before)) return;
    const long nanoseconds = before.tv_nsec + step;
    const timespec times[2] = {
        {0, UTIME_OMIT}, {before.tv_sec + nanoseconds / 1000000000L, nanoseconds % 1000000000L}};
    if (futimens(file, times) != 0) return;
  }
}

// The lock files this process has open, changed only while the library holds its calls apart,
// as it does across a fork. A child forked meanwhile closes its copies: holding them, it would
// hold the lock for as long as it lives, should the parent die half-way through a switch.
std::vector<int> lockFiles;
const bool kChildLetsGoOfLocks = [] {
  pthread_atfork(nullptr, nullptr, [] {
    for (const int fd : lockFiles) close(fd);
    lockFiles.clear();
  });
  return true;
}();

void SyncDirectory(int directory) {
  SavedError saved;
  fsync(directory);
}

}  // namespace

bool StampInSettingsDirectory(const char* name, FileStamp& stamp) {
  std::string directory;
  return FindSettingsDirectory(directory) && StampAt(AT_FDCWD, directory + "/" + name, stamp);
}

bool SettingsDirectory::Stamp(const char* name, FileStamp& stamp) const {
  return StampAt(static_cast<int>(handle_), name, stamp);
}

SettingsDirectory::~SettingsDirectory() {
  Unlock();
  if (lock_ >= 0) {
    lockFiles.erase(std::find(lockFiles.begin(), lockFiles.end(), static_cast<int>(lock_)));
    close(static_cast<int>(lock_));
  }
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool SettingsDirectory::Find() { return FindSettingsDirectory(path_); }

// Only the user may have put anything in the directory.
bool SettingsDirectory::Open(bool create) {
  const int found = OpenTrustedDirectory(path_, create);
  if (found < 0) return false;
  const int fd = OpenAt(found, ".", O_RDONLY | O_DIRECTORY);
  {
    SavedError saved;
    close(found);
  }
  if (fd < 0) return false;
  handle_ = fd;
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  if (status.st_uid != geteuid() || OthersMayWriteIn(fd, status)) {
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
  const int fd = OpenAt(static_cast<int>(handle_), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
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
  contents.assign(readOk ? static_cast<std::size_t>(status.st_size) : 0, '\0');
  // The library replaces its files whole: one that changes size as it is read is no setting.
  if (readOk && pread(fd, contents.data(), contents.size(), 0) != status.st_size) {
    errno = EINVAL;
    readOk = false;
  }
  SavedError saved;
  close(fd);
  return readOk;
}

// A lock file rather than the directory itself: it opens for writing (which locks on network
// file systems need) and for the user alone, so that no other user can hold the lock. One that a
// run stopped before it could set its mode (under a narrow umask) is given the user's again.
bool SettingsDirectory::OpenLock() {
  const int directory = static_cast<int>(handle_);
  constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
  int fd = OpenAt(directory, kLockFile, kFlags, 0600);
  if (fd < 0 && errno == EACCES && fchmodat(directory, kLockFile, 0600, AT_SYMLINK_NOFOLLOW) == 0) {
    fd = OpenAt(directory, kLockFile, kFlags, 0600);
  }
  if (fd < 0) return false;
  lockFiles.reserve(lockFiles.size() + 1);
  lockFiles.push_back(fd);
  lock_ = fd;
  ForTheUserAlone(fd);
  return true;
}

bool SettingsDirectory::Lock() {
  while (flock(static_cast<int>(lock_), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void SettingsDirectory::Unlock() {
  SavedError saved;
  if (lock_ >= 0) flock(static_cast<int>(lock_), LOCK_UN);
}

bool SettingsDirectory::Replace(const char* name, const std::string& contents) {
  const int directory = static_cast<int>(handle_);
  std::string temporary;
  const int fd = CreateTemporary(directory, name, temporary);
  if (fd < 0) return false;
  bool cut = false;
  bool replaced = WriteWhole(fd, contents, cut);
  if (replaced) ModifyLaterThan(fd, LatestTime(directory, name, static_cast<int>(lock_)));
  replaced =
      replaced && fsync(fd) == 0 && renameat(directory, temporary.c_str(), directory, name) == 0;
  {
    SavedError saved;
    close(fd);
    if (!replaced) unlinkat(directory, temporary.c_str(), 0);
  }
  if (!replaced) return false;
  RemoveStaleTemporaries(directory, name);
  // The new file is in force from the rename on; a failed sync leaves only its durability in
  // doubt, so the replacement stands.
  SyncDirectory(directory);
  return true;
}

bool SettingsDirectory::Remove(const char* name) {
  const int directory = static_cast<int>(handle_);
  ModifyLaterThan(static_cast<int>(lock_), LatestTime(directory, name, static_cast<int>(lock_)));
  if (unlinkat(directory, name, 0) != 0 && errno != ENOENT) return false;
  SyncDirectory(directory);
  return true;
}

}  // namespace tarnel4d::platform
