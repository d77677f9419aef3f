#pragma once

// What the library's POSIX files share.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tarnel4d/platform.h"

namespace tarnel4d::platform {

// openat, close-on-exec, and never on a standard descriptor: in a process that runs with them
// closed, whatever it writes to its standard output or error must not land in a library's file.
int OpenAt(int directory, const std::string& name, int flags, mode_t mode = 0);
// Closes fd and sets the current error; returns -1.
int Failed(int fd, int error);
// A file the library makes is the user's to read and write whatever the umask: a narrow one would
// otherwise leave a setting that no process can read. A file system without modes keeps its own.
void ForTheUserAlone(int fd);
bool SameFile(const struct stat& one, const struct stat& other);
FileStamp StampOf(const struct stat& status);
// 48 random bits, from the kernel, or where getrandom is missing or forbidden (an older kernel, a
// sandbox) from /dev/urandom; failing both, false with the reason rather than wait.
bool RandomNumber(std::uint64_t& random);

// Writes text in one write, so that lines of several processes never interleave. Text that would
// pass the process's file size limit (ulimit -f) is not begun, and one that meets it after all
// fails with EFBIG instead of ending the process; cut tells whether part of text was written.
bool WriteWhole(int fd, const std::string& text, bool& cut);

// True when a user other than this one, or root, may change what is in directory (fd, whose
// status is given): through its mode, or through an access list. Asked only while the library
// holds its calls apart.
bool OthersMayWriteIn(int fd, const struct stat& directory);
// Opens the directory at the absolute path one name at a time, following symbolic links as the
// kernel does, but only through directories and links of the user's or root's that no other user
// can change: one who could would decide, at any time later, where the work done there goes
// (EPERM otherwise); never through a link in /proc, which names something of each process's own,
// nor to a directory of /proc, /sys and the like (EINVAL). With create, missing directories are
// made for the user alone.
int OpenTrustedDirectory(const std::string& path, bool create);

}  // namespace tarnel4d::platform
