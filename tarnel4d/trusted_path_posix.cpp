// Which directories and links the user may trust on a path, and the walk along it.
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tarnel4d/posix.h"

namespace tarnel4d::platform {
namespace {

constexpr int kMostLinksOnAPath = 40;  // as the kernel follows at most

bool OwnedByTheUserOrRoot(const struct stat& status) {
  return status.st_uid == geteuid() || status.st_uid == 0;
}

std::string UserName(uid_t user) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
  return found && found->pw_name ? found->pw_name : "";
}

// True when no user but user and root belongs to group: none is listed as its member in the group
// database, and none has it as primary group in the password file. A user's private group (umask
// 002, as Debian makes one for each user) is such a group.
bool AskIfPrivateGroup(gid_t group, uid_t user) {
  std::vector<char> buffer(65536);
  struct group entry;
  struct group* found = nullptr;
  if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0) return false;
  const std::string name = UserName(user);
  for (char** member = found ? found->gr_mem : nullptr; member && *member; ++member) {
    if (*member != name && std::strcmp(*member, "root") != 0) return false;
  }
  const int fd = OpenAt(AT_FDCWD, "/etc/passwd", O_RDONLY);
  FILE* users = fd < 0 ? nullptr : fdopen(fd, "r");
  if (users == nullptr) {
    if (fd >= 0) close(fd);
    return false;
  }
  bool shared = false;
  passwd account;
  passwd* next = nullptr;
  while (!shared && fgetpwent_r(users, &account, buffer.data(), buffer.size(), &next) == 0) {
    shared = next->pw_gid == group && next->pw_uid != user && next->pw_uid != 0;
  }
  std::fclose(users);
  return !shared;
}

// The answer for each group and user, asked once a process: a daemon would otherwise read the
// databases at every call. Asked only while the library holds its calls apart.
bool IsPrivateGroup(gid_t group) {
  static std::map<std::pair<uid_t, gid_t>, bool> known;
  const uid_t user = geteuid();  // once: another thread may change it meanwhile
  const auto key = std::make_pair(user, group);
  const auto found = known.find(key);
  if (found != known.end()) return found->second;
  return known[key] = AskIfPrivateGroup(group, user);
}

// True when directory has an access list beyond its mode: its group bits are then the list's
// mask, and any user the list names may write as far as they allow. What cannot be asked counts
// as a list.
bool HasAccessList(int directory) {
  const int readable = OpenAt(directory, ".", O_RDONLY | O_DIRECTORY);
  if (readable < 0) return true;
  const ssize_t size = fgetxattr(readable, "system.posix_acl_access", nullptr, 0);
  const bool listed = size > 0 || (size < 0 && errno != ENODATA && errno != ENOTSUP);
  close(readable);
  return listed;
}

// A directory whose entries no other user can change, or only their own (the sticky bit, as on
// /tmp), so that what in it is the user's or root's stays so.
bool IsTrustedDirectory(int fd, const struct stat& directory) {
  return S_ISDIR(directory.st_mode) && OwnedByTheUserOrRoot(directory) &&
         (!OthersMayWriteIn(fd, directory) || (directory.st_mode & S_ISVTX) != 0);
}

// True for the file systems whose files stand for the kernel's state rather than hold data (/proc,
// /sys, message queues and the like): no log goes there, and a link in /proc names something of
// each process's.
bool OnKernelFileSystem(int directory) {
  struct statfs filesystem;
  if (fstatfs(directory, &filesystem) != 0) return false;
  const auto type = static_cast<unsigned long>(filesystem.f_type) & 0xffffffffUL;
  constexpr unsigned long kMessageQueues = 0x19800202;  // mqueue, which the headers leave out
  constexpr unsigned long kKernel[] = {
      PROC_SUPER_MAGIC, SYSFS_MAGIC,   DEBUGFS_MAGIC,      TRACEFS_MAGIC,       SECURITYFS_MAGIC,
      SELINUX_MAGIC,    SMACK_MAGIC,   CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, EFIVARFS_MAGIC,
      PSTOREFS_MAGIC,   BPF_FS_MAGIC,  BINFMTFS_MAGIC,     DEVPTS_SUPER_MAGIC,  NSFS_MAGIC,
      HUGETLBFS_MAGIC,  kMessageQueues};
  for (const unsigned long kernel : kKernel) {
    if (type == kernel) return true;
  }
  return false;
}

int OpenRoot() {
  struct stat status;
  const int root = OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
  if (root < 0) return -1;
  if (fstat(root, &status) != 0) return Failed(root, errno);
  return IsTrustedDirectory(root, status) ? root : Failed(root, EPERM);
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

// Makes name in parent for the user alone whatever the umask: under a temporary name first, so
// that a run stopped half-way never leaves a directory the user cannot use, then in its place
// (not over one that another run made meanwhile), made durable with the parent's entry for it.
// Doubt about that durability does not fail the call, nor does a file system without modes.
bool MakeDirectory(int parent, const std::string& name) {
  std::uint64_t random = 0;
  if (!RandomNumber(random)) return false;
  const std::string temporary = TemporaryName(name, ProcessId(), random);
  if (mkdirat(parent, temporary.c_str(), 0700) != 0) return false;
  [[maybe_unused]] const int changed = fchmodat(parent, temporary.c_str(), 0700, 0);
  if (renameat2(parent, temporary.c_str(), parent, name.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    unlinkat(parent, temporary.c_str(), AT_REMOVEDIR);
    errno = error;
    if (error != EINVAL) return error == EEXIST;
    // No such rename on this file system (as on NFS): the directory is made in its place.
    if (mkdirat(parent, name.c_str(), 0700) != 0) return errno == EEXIST;
    [[maybe_unused]] const int inPlace = fchmodat(parent, name.c_str(), 0700, 0);
  }
  SavedError saved;
  const int synced = OpenAt(parent, ".", O_RDONLY | O_DIRECTORY);
  if (synced >= 0) {
    fsync(synced);
    close(synced);
  }
  return true;
}

}  // namespace

bool OthersMayWriteIn(int fd, const struct stat& directory) {
  return (directory.st_mode & S_IWOTH) != 0 ||
         ((directory.st_mode & S_IWGRP) != 0 &&
          (HasAccessList(fd) || !IsPrivateGroup(directory.st_gid)));
}

int OpenTrustedDirectory(const std::string& path, bool create) {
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
    if (link && ++links > kMostLinksOnAPath) return Failed(directory, ELOOP);
    if (link && OnKernelFileSystem(directory)) return Failed(directory, EINVAL);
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
    const int next = OpenAt(directory, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (next < 0) return Failed(directory, errno);
    close(directory);
    directory = next;
    struct stat opened;
    if (fstat(directory, &opened) != 0) return Failed(directory, errno);
    if (!SameFile(opened, entry) || !IsTrustedDirectory(directory, opened)) {
      return Failed(directory, EPERM);
    }
  }
  return OnKernelFileSystem(directory) ? Failed(directory, EINVAL) : directory;
}

}  // namespace tarnel4d::platform
