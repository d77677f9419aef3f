#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "tarnel4d/own_files.h"

// What the library needs of its platform; each platform's file says how. Calls that can fail
// return false and leave the reason as the system's current error.
namespace tarnel4d::platform {

using ErrorCode = unsigned long;
ErrorCode CurrentError();
void SetCurrentError(ErrorCode code);
ErrorCode InvalidArgumentError();
ErrorCode OutOfMemoryError();
ErrorCode NameTooLongError();
std::string DescribeError(ErrorCode code);

// The error of a failed step, kept across the clean-up that follows it.
class SavedError {
 public:
  SavedError() : code_(CurrentError()) {}
  SavedError(const SavedError&) = delete;
  SavedError& operator=(const SavedError&) = delete;
  ~SavedError() { SetCurrentError(code_); }

 private:
  ErrorCode code_;
};

// The text form the library's own paths are in, as the setting names it: empty where paths are
// the system's bytes as they are.
extern const char kPathForm[];

// Runs before around every fork of the process, and after in both the parent and the child, so
// that a child never inherits what a call of another thread held half-way.
void CallAroundFork(void (*before)(), void (*after)());

// True when code says that the storage had no room (a full disk, a quota, a file size limit).
bool IsOutOfRoom(ErrorCode code);

// Tells a file from whatever stands under its name later, without reading it. The library
// replaces its files whole, so an unchanged file keeps its stamp and a replaced one gets another.
struct FileStamp {
  std::uint64_t parts[6] = {};  // all zero: no such file
  bool operator==(const FileStamp& other) const {
    return std::equal(std::begin(parts), std::end(parts), std::begin(other.parts));
  }
};

// The stamp of name in the settings directory that the environment names, found by its path
// without opening or checking the directory: the one question a call asks of an unchanged setting
// while logging is off. A missing file has the all-zero stamp. Called only while the library
// holds its calls apart, as are the other calls here that find or open the settings directory.
bool StampInSettingsDirectory(const char* name, FileStamp& stamp);

// path, as the caller gave it, made absolute against the current working directory, in the
// library's own path text.
bool MakeAbsolute(const std::string& path, std::string& absolute);

// The directory that holds the setting and the default log, chosen by the environment. It is
// found, opened and checked once per call; everything done in it goes through the open handle,
// so that a rename or a swapped link after the check cannot send the work elsewhere.
class SettingsDirectory {
 public:
  SettingsDirectory() = default;
  SettingsDirectory(const SettingsDirectory&) = delete;
  SettingsDirectory& operator=(const SettingsDirectory&) = delete;
  ~SettingsDirectory();

  // Finds the directory's path in the environment. Called only while the library holds its
  // calls apart.
  bool Find();
  // Opens the directory found; when create is set, a missing one is made (with any missing
  // parents) for the user alone, durably. Refuses, with a reason, a directory that the user may
  // not trust (as a log's directory), or that is not the user's own.
  bool Open(bool create);
  std::string PathOf(const char* name) const;

  // A small regular file of the user's own, and the stamp of what was read; a symbolic link is
  // not followed.
  bool ReadSmallFile(const char* name, std::string& contents, FileStamp& stamp) const;
  // The stamp of name in the open directory, as StampInSettingsDirectory gives it.
  bool Stamp(const char* name, FileStamp& stamp) const;

  // Opens the lock file for Lock; the directory is then destroyed while the library holds its
  // calls apart too.
  bool OpenLock();
  // Waits for the switches of every other process, then keeps them out until Unlock or the
  // destructor. Unlock keeps the current error.
  bool Lock();
  void Unlock();

  // Replaces name with contents so that it is either wholly the old or wholly the new file, even
  // across a crash, and its stamp differs from the old one's. True once the new file is in
  // place, even if it could not be made durable afterwards. Temporary files that no live writer
  // holds any more are removed on the way.
  bool Replace(const char* name, const std::string& contents);
  // Removes name, durably; true when it is gone, or was not there. The lock keeps its time, so
  // that the file that takes its place later is modified later still.
  bool Remove(const char* name);

 private:
  friend class LogFile;
  std::string path_;
  std::intptr_t handle_ = -1;  // a directory descriptor or a HANDLE
  std::intptr_t lock_ = -1;    // the lock file in the directory, while open
};

// A debug log opened for appending whole lines; created for the user alone when new.
class LogFile {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Opens a log: a new file, the null device, or an existing regular file that is empty or
  // already a debug log, reached only through directories and links the user may trust.
  // Refuses, with a reason, every other file, a symbolic link, and the library's own files.
  bool Open(const std::string& path);
  // Opens name in the settings directory, through its open handle.
  bool OpenIn(const SettingsDirectory& directory, const char* name);
  // Which file the log is, whatever path named it, and how far it runs: its device, its number
  // and its size.
  FileStamp Position() const;
  // One write per line, so lines from several processes never interleave. A line that the
  // storage cut short stays so; CutShort then tells.
  bool Append(const std::string& line);
  bool CutShort() const { return cutShort_; }
  // Removes the file again if this Open created it and nothing has been written to it. Only
  // while the settings lock is held, so that no setting can name it meanwhile.
  void DiscardIfCreated();

 private:
  bool OpenInDirectory();  // name_ in directory_, where the platform works through directories

  std::string path_;
  std::string name_;  // within the directory below
  bool created_ = false;
  bool cutShort_ = false;
  std::intptr_t directory_ = -1;  // the log's directory, where the platform holds one
  std::intptr_t handle_ = -1;     // a file descriptor or a HANDLE
};

std::string UtcTimestamp();  // ISO 8601, to the second
unsigned long ProcessId();

}  // namespace tarnel4d::platform
