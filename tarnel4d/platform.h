#pragma once

#include <cstdint>
#include <string>

// What the library needs of its platform; each platform's file says how. Calls that can fail
// return false and leave the reason as the system's current error.
namespace tarnel4d::platform {

using ErrorCode = unsigned long;
ErrorCode CurrentError();
void SetCurrentError(ErrorCode code);
ErrorCode InvalidArgumentError();
ErrorCode OutOfMemoryError();
std::string DescribeError(ErrorCode code);

// The text form the library's own paths are in, as the setting names it: empty where paths are
// the system's bytes as they are.
extern const char kPathForm[];

// path, as the caller gave it, made absolute against the current working directory, in the
// library's own path text.
bool MakeAbsolute(const std::string& path, std::string& absolute);

// A file kept open, so that the file it stands for cannot hand its identity to another.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

 private:
  friend class SettingsDirectory;
  std::intptr_t handle_ = -1;  // a file descriptor or a HANDLE
};

// The directory that holds the setting and the default log, chosen by the environment. It is
// found, opened and checked once per call; everything done in it goes through the open handle,
// so that a rename or a swapped link after the check cannot send the work elsewhere.
class SettingsDirectory {
 public:
  SettingsDirectory() = default;
  SettingsDirectory(const SettingsDirectory&) = delete;
  SettingsDirectory& operator=(const SettingsDirectory&) = delete;
  ~SettingsDirectory();

  // Opens the directory; when create is set, a missing one is made (with any missing parents)
  // for the user alone, durably. Refuses, with a reason, a directory that is not a real one
  // (a link to one is not followed), is not the user's own, or that others may write to.
  bool Open(bool create);
  const std::string& path() const { return path_; }
  std::string PathOf(const char* name) const;

  // A small regular file of the user's own; a symbolic link is not followed.
  bool ReadSmallFile(const char* name, std::string& contents) const;

  // Keeps the replacements of every other process out until Unlock or the destructor. Unlock
  // keeps the current error.
  bool Lock();
  void Unlock();

  // Replaces name with contents so that it is either wholly the old or wholly the new file, even
  // across a crash. True once the new file is in place, even if it could not be made durable
  // afterwards; replacement then holds it. Temporary files that no live writer holds any more
  // are removed on the way.
  bool Replace(const char* name, const std::string& contents, OpenFile& replacement);
  // True when name still is the file that replacement holds.
  bool StillHolds(const char* name, const OpenFile& replacement) const;

 private:
  friend class LogFile;
  std::string path_;
  std::intptr_t handle_ = -1;  // a directory descriptor or a HANDLE
  std::intptr_t lock_ = -1;    // the lock file .lock in the directory, while open
};

// A debug log opened for appending whole lines; created for the user alone when new.
class LogFile {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Opens an existing log only if it is a regular file (or the null device), and never a
  // symbolic link, nor a file of another user's in a directory that others may write to and
  // that keeps them from removing each other's files (as /tmp).
  bool Open(const std::string& path);
  // Opens name in the settings directory, through its open handle.
  bool OpenIn(const SettingsDirectory& directory, const char* name);
  // True when name in directory is the file this log writes to.
  bool Is(const SettingsDirectory& directory, const char* name) const;
  // One write per line, so lines from several processes never interleave.
  bool Append(const std::string& line);
  // Removes the file again if this Open created it and no line has been written to it.
  void DiscardIfCreated();

 private:
  bool OpenInDirectory();  // name_ in directory_, where the platform works through directories

  std::string path_;
  std::string name_;  // within the directory below
  bool created_ = false;
  std::intptr_t directory_ = -1;  // the log's directory, where the platform holds one
  std::intptr_t handle_ = -1;     // a file descriptor or a HANDLE
};

std::string UtcTimestamp();  // ISO 8601, to the second
unsigned long ProcessId();

}  // namespace tarnel4d::platform
