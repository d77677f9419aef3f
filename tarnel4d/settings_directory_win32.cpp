// The settings folder: where it is, and its files replaced whole, durably, under its lock.
#define _CRT_RAND_S  // rand_s, for temporary names that no leftover can block
#include <windows.h>
// after windows.h:
#include <shlobj.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tarnel4d/win32.h"

namespace tarnel4d::platform {
namespace {

// How long a replacement waits for readers that hold the setting open, where the system cannot
// replace a file that is open.
constexpr ULONGLONG kReplaceRetryMilliseconds = 5000;

// FileRenameInfoEx, which the headers declare only for later builds of Windows 10.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool EnvironmentVariable(const wchar_t* name, std::wstring& value) {
  DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
  if (length == 0) return false;
  value.assign(length, L'\0');
  length = GetEnvironmentVariableW(name, value.data(), length);
  value.resize(length);
  return length != 0;
}

std::string JoinPath(const std::string& directory, const char* name) {
  if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) {
    return directory + name;
  }
  return directory + "\\" + name;
}

// A drive and its root (C:\), or a share or device (\\server, \\?\): not relative to the
// current directory, nor to the current drive's.
bool IsAbsolute(const std::wstring& path) {
  const bool drive = path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]);
  return drive || (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
}

// TARNEL4D_HOME, read as the wide text it is, a folder and no device; else the user's local
// application data folder as the system knows it, whatever the environment says. A relative
// TARNEL4D_HOME would name another folder in every working directory, so it is refused.
bool FindSettingsDirectory(std::string& directory) {
  std::wstring own;
  if (EnvironmentVariable(L"TARNEL4D_HOME", own) && !own.empty()) {
    if (!IsAbsolute(own)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    if (!FullPath(own, directory)) return false;
    if (KindOf(SystemPath(directory)) == PathKind::kFile) return true;
    SetLastError(ERROR_BAD_DEVICE);  // a pipe, say: refused before anything opens it
    return false;
  }
  PWSTR local = nullptr;
  const HRESULT found =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &local);
  const bool known = SUCCEEDED(found) && local != nullptr;
  if (known) directory = JoinPath(Utf8(local), "tarnel4d");
  CoTaskMemFree(local);
  if (!known) SetLastError(HRESULT_CODE(found) ? HRESULT_CODE(found) : ERROR_PATH_NOT_FOUND);
  return known;
}

// A folder that is there already is there to use, whatever creating it answered: for a drive's
// root (S:\, a substituted drive) the answer is "Access is denied", not "already exists".
bool CreateOrFindDirectory(const std::wstring& path, SECURITY_ATTRIBUTES* security) {
  if (CreateDirectoryW(path.c_str(), security)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || IsDirectory(path)) return true;
  SetLastError(error);
  return false;
}

bool MakeDirectories(const std::wstring& path, SECURITY_ATTRIBUTES* security) {
  if (CreateOrFindDirectory(path, security)) return true;
  if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
  std::size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;  // a trailing separator
  const std::size_t separator = path.find_last_of(L"\\/", end ? end - 1 : 0);
  if (separator == std::wstring::npos || separator == 0) return false;
  return MakeDirectories(path.substr(0, separator), security) &&
         CreateOrFindDirectory(path, security);
}

// Creates the directory and any missing parents, for the user alone.
bool CreateDirectoryPath(const std::string& directory) {
  UserOnlySecurity security;
  return security.Make(true) && MakeDirectories(SystemPath(directory), security.attributes());
}

// Replacements are made under the lock, so a temporary file found then is one a writer left when
// it died; a file of any other name is somebody else's, even one the search's pattern matches.
void RemoveStaleTemporaries(const std::string& directory, const char* name) {
  SavedError saved;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(
      SystemPath(JoinPath(directory, ("." + std::string(name) + ".*").c_str())).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string file = Utf8(found.cFileName);
    if (!IsTemporaryName(file, name, false)) continue;
    // A writer that is still writing holds its file open without sharing deletion, so it stays.
    DeleteFileW(SystemPath(JoinPath(directory, file.c_str())).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// A new temporary file for the user alone, under a name no other file holds.
HANDLE CreateTemporary(const std::string& directory, const char* name, std::string& temporary) {
  UserOnlySecurity security;
  if (!security.Make(false)) return INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned int random[2] = {};
    for (unsigned int& part : random) rand_s(&part);
    const std::uint64_t number = (std::uint64_t{random[0]} << 32) | random[1];
    temporary = JoinPath(directory, TemporaryName(name, GetCurrentProcessId(), number).c_str());
    const HANDLE file =
        CreateFileW(SystemPath(temporary).c_str(), GENERIC_WRITE | DELETE, 0, security.attributes(),
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

// Renames the open file over target even while readers hold target open, where the system can
// (POSIX semantics, Windows 10 and later).
bool RenameOverOpenTarget(HANDLE file, const std::wstring& target) {
  const std::size_t size = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(size, 0);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  target.copy(rename->FileName, target.size());
  return SetFileInformationByHandle(file, kFileRenameInfoEx, rename, static_cast<DWORD>(size));
}

// Elsewhere a file that a reader holds open cannot be replaced; readers hold it only for a
// moment, so a sharing violation is waited out, for a bounded time.
bool MoveOverTarget(const std::wstring& source, const std::wstring& target) {
  const ULONGLONG deadline = GetTickCount64() + kReplaceRetryMilliseconds;
  for (DWORD pause = 1;; pause = pause < 16 ? pause * 2 : pause) {
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    ExplainFolder(target);  // a folder in the setting's place: no reader to wait for
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        GetTickCount64() >= deadline) {
      return false;
    }
    Sleep(pause);
  }
}

ULONGLONG AsNumber(const FILETIME& time) {
  return (ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

FILETIME AsFileTime(ULONGLONG time) {
  return FILETIME{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
}

// The same parts whether the system gave them for a path or for an open file.
FileStamp StampOf(DWORD attributes, const FILETIME& creation, const FILETIME& lastWrite,
                  DWORD sizeHigh, DWORD sizeLow) {
  FileStamp stamp;
  stamp.parts[0] = AsNumber(creation);
  stamp.parts[1] = AsNumber(lastWrite);
  stamp.parts[2] = (std::uint64_t{sizeHigh} << 32) | sizeLow;
  stamp.parts[3] = attributes;
  stamp.parts[4] = 1;  // a file, whatever times its file system keeps
  return stamp;
}

bool StampOfOpenFile(HANDLE file, FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return false;
  stamp = StampOf(information.dwFileAttributes, information.ftCreationTime,
                  information.ftLastWriteTime, information.nFileSizeHigh, information.nFileSizeLow);
  return true;
}

bool ReadSmallFile(const std::string& path, std::string& contents, FileStamp& stamp) {
  // Shared for deletion, so that a replacement may go ahead while this reads.
  const HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool readOk = RefuseReparsePoint(file) && StampOfOpenFile(file, stamp);
  LARGE_INTEGER size{};
  if (readOk &&
      (!GetFileSizeEx(file, &size) || static_cast<ULONGLONG>(size.QuadPart) > kLargestSmallFile)) {
    SetLastError(ERROR_INVALID_DATA);
    readOk = false;
  }
  contents.assign(readOk ? static_cast<std::size_t>(size.QuadPart) : 0, '\0');
  DWORD got = 0;
  if (readOk && !contents.empty()) {
    readOk = ReadFile(file, contents.data(), static_cast<DWORD>(contents.size()), &got, nullptr);
    contents.resize(got);
  }
  SavedError saved;
  CloseHandle(file);
  return readOk;
}

// The later last write of the file at path and of the lock, which keeps that of a setting that was
// removed.
ULONGLONG LatestWrite(const std::wstring& path, HANDLE lock) {
  WIN32_FILE_ATTRIBUTE_DATA old;
  FILETIME locked;
  ULONGLONG latest = 0;
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &old)) {
    latest = AsNumber(old.ftLastWriteTime);
  }
  if (GetFileTime(lock, nullptr, nullptr, &locked)) latest = std::max(latest, AsNumber(locked));
  return latest;
}

// A new setting's stamp must differ from every earlier one's, yet the system may hand it the
// replaced file's creation time (tunnelling), its size may be the same and times are coarse (two
// seconds on some file systems) or the clock went back: so its last write is made later than
// before, as the file system keeps it.
bool WriteLaterThan(HANDLE file, ULONGLONG before) {
  for (const ULONGLONG step : {1ull, 10000000ull, 20000000ull}) {  // 100 ns, a second, two
    FILETIME made;
    if (!GetFileTime(file, nullptr, nullptr, &made)) return false;
    if (AsNumber(made) > before) return true;
    const FILETIME lastWrite = AsFileTime(before + step);
    if (!SetFileTime(file, nullptr, nullptr, &lastWrite)) return false;
  }
  return true;
}

bool ReplaceFileDurably(const std::string& directory, const char* name, const std::string& contents,
                        HANDLE lock) {
  const std::wstring target = SystemPath(JoinPath(directory, name));
  std::string temporary;
  const HANDLE file = CreateTemporary(directory, name, temporary);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool replaced =
      WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
      written == contents.size() && FlushFileBuffers(file) &&
      WriteLaterThan(file, LatestWrite(target, lock));
  const bool renamed = replaced && RenameOverOpenTarget(file, target);
  {
    SavedError saved;
    CloseHandle(file);
  }
  replaced = renamed || (replaced && MoveOverTarget(SystemPath(temporary), target));
  if (!replaced) {
    SavedError saved;
    DeleteFileW(SystemPath(temporary).c_str());
    return false;
  }
  RemoveStaleTemporaries(directory, name);
  return true;
}

// The stamp of the file at path, the all-zero one when there is none.
bool StampOfPath(const std::string& path, FileStamp& stamp) {
  stamp = FileStamp{};
  WIN32_FILE_ATTRIBUTE_DATA found;
  if (!GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &found)) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  stamp = StampOf(found.dwFileAttributes, found.ftCreationTime, found.ftLastWriteTime,
                  found.nFileSizeHigh, found.nFileSizeLow);
  return true;
}

}  // namespace

bool StampInSettingsDirectory(const char* name, FileStamp& stamp) {
  std::string directory;
  return FindSettingsDirectory(directory) && StampOfPath(JoinPath(directory, name), stamp);
}

bool SettingsDirectory::Stamp(const char* name, FileStamp& stamp) const {
  return StampOfPath(PathOf(name), stamp);
}

SettingsDirectory::~SettingsDirectory() {
  Unlock();
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

// The directory is held open for the call, without sharing its deletion, so that it cannot be
// renamed or replaced while the call works in it; a junction or symbolic link is refused. The
// handle may list the directory: one for its attributes alone is not weighed against a rename.
bool SettingsDirectory::Find() { return FindSettingsDirectory(path_); }

bool SettingsDirectory::Open(bool create) {
  if (create && !CreateDirectoryPath(path_)) return false;
  const HANDLE directory =
      CreateFileW(SystemPath(path_).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return false;
  handle_ = AsInteger(directory);
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(directory, &information)) return false;
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return false;
  }
  if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  return true;
}

std::string SettingsDirectory::PathOf(const char* name) const { return JoinPath(path_, name); }

bool SettingsDirectory::ReadSmallFile(const char* name, std::string& contents,
                                      FileStamp& stamp) const {
  return platform::ReadSmallFile(PathOf(name), contents, stamp);
}

// A lock file beside the setting, locked whole.
bool SettingsDirectory::OpenLock() {
  UserOnlySecurity security;
  if (!security.Make(false)) return false;
  const HANDLE file =
      CreateFileW(SystemPath(PathOf(kLockFile)).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                  security.attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  lock_ = AsInteger(file);
  return file != INVALID_HANDLE_VALUE;
}

bool SettingsDirectory::Lock() {
  OVERLAPPED whole{};
  return LockFileEx(AsHandle(lock_), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
}

void SettingsDirectory::Unlock() {
  if (lock_ == -1) return;
  SavedError saved;
  CloseHandle(AsHandle(lock_));  // releases the lock
  lock_ = -1;
}

bool SettingsDirectory::Replace(const char* name, const std::string& contents) {
  return ReplaceFileDurably(path_, name, contents, AsHandle(lock_));
}

bool SettingsDirectory::Remove(const char* name) {
  WriteLaterThan(AsHandle(lock_), LatestWrite(SystemPath(PathOf(name)), AsHandle(lock_)));
  const DWORD error = DeleteFileW(SystemPath(PathOf(name)).c_str()) ? 0 : GetLastError();
  return error == 0 || error == ERROR_FILE_NOT_FOUND;
}

}  // namespace tarnel4d::platform
