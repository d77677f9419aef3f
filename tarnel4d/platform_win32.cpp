// The library's own paths are UTF-8 text, so that every process reads the setting alike
// whatever its ANSI code page; the system is handed them as wide paths.
#define _CRT_RAND_S  // rand_s, for temporary names that no leftover can block
#include <windows.h>
// after windows.h:
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarnel4d/platform.h"

namespace tarnel4d::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Appending only, so that every write goes to the end; reading, so that appends can be locked.
constexpr DWORD kLogAccess = FILE_READ_DATA | FILE_APPEND_DATA;
// Longer paths are handed over in the \\?\ form; CreateDirectory's own limit is the lowest.
constexpr std::size_t kLongestPlainPath = MAX_PATH - 12;
// How long a replacement waits for readers that hold the setting open, where the system cannot
// replace a file that is open.
constexpr ULONGLONG kReplaceRetryMilliseconds = 5000;

// ERROR_DIRECTORY_NOT_SUPPORTED, "An operation is not supported on a directory", which the
// headers do not declare.
constexpr DWORD kDirectoryNotSupported = 336;

// FileRenameInfoEx, which the headers declare only for later builds of Windows 10.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t AsInteger(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

// Text that is not valid in its code page is refused, never turned into another name.
bool Widen(UINT codePage, const std::string& text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  const int length =
      MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length == 0) return false;
  wide.resize(static_cast<std::size_t>(length));
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                             length) == length;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return "";
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// As the system compares file names: ordinal, whatever the case.
bool SameName(const std::wstring& one, const std::wstring& other) {
  return CompareStringOrdinal(one.data(), static_cast<int>(one.size()), other.data(),
                              static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

// A path of the library's, as the system takes it: wide, and in the \\?\ form when long.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide;
  Widen(CP_UTF8, path, wide);
  const bool verbatim = wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0;
  if (verbatim || wide.size() < kLongestPlainPath) return wide;
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  return L"\\\\?\\" + wide;
}

bool FullPath(const std::wstring& path, std::string& absolute) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return false;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return false;
  full.resize(written);
  absolute = Utf8(full);
  return true;
}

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

// TARNEL4D_HOME, read as the wide text it is; else the user's local application data folder as
// the system knows it, whatever the environment says. A relative TARNEL4D_HOME would name another
// folder in every working directory, so it is refused.
bool FindSettingsDirectory(std::string& directory) {
  std::wstring own;
  if (EnvironmentVariable(L"TARNEL4D_HOME", own) && !own.empty()) {
    if (!IsAbsolute(own)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    return FullPath(own, directory);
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

bool CurrentUserSid(std::wstring& sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size ? size : 1);
  const bool got = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  {
    SavedError saved;
    CloseHandle(token);
  }
  wchar_t* text = nullptr;
  if (!got ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return false;
  }
  sid = text;
  LocalFree(text);
  return true;
}

// Full access for the current user and none for anybody else, nothing inherited: what 0700 and
// 0600 are on POSIX. A directory passes its entry on to what is made in it.
class UserOnlySecurity {
 public:
  UserOnlySecurity(const UserOnlySecurity&) = delete;
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;
  UserOnlySecurity() = default;
  ~UserOnlySecurity() { LocalFree(descriptor_); }

  bool Make(bool directory) {
    std::wstring sid;
    if (!CurrentUserSid(sid)) return false;
    const std::wstring rules =
        L"D:P(A;" + std::wstring(directory ? L"OICI" : L"") + L";FA;;;" + sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr)) {
      return false;
    }
    attributes_.lpSecurityDescriptor = descriptor_;
    return true;
  }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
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

// Opening a folder as a file is "Access is denied", which sends the user to the permissions:
// the reason given is that it is a folder.
void ExplainFolder(const std::wstring& path) {
  const DWORD error = GetLastError();
  SetLastError(error == ERROR_ACCESS_DENIED && IsDirectory(path) ? kDirectoryNotSupported : error);
}

// Creates the directory and any missing parents, for the user alone.
bool CreateDirectoryPath(const std::string& directory) {
  UserOnlySecurity security;
  return security.Make(true) && MakeDirectories(SystemPath(directory), security.attributes());
}

bool IsReparsePoint(HANDLE file, bool& reparsePoint) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return false;
  reparsePoint = information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
  return true;
}

// A symbolic link or junction is opened as itself, then refused.
bool RefuseReparsePoint(HANDLE file) {
  bool reparsePoint = false;
  if (!IsReparsePoint(file, reparsePoint)) return false;
  if (reparsePoint) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return false;
  }
  return true;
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

// The replacement's stamp must differ from the replaced file's, yet the system may hand it the
// replaced file's creation time (tunnelling), its size may be the same and times are coarse (two
// seconds on some file systems) or the clock went back: so its last write is made later than the
// replaced file's, as the file system keeps it.
bool WriteLaterThan(HANDLE file, const std::wstring& replaced) {
  WIN32_FILE_ATTRIBUTE_DATA old;
  if (!GetFileAttributesExW(replaced.c_str(), GetFileExInfoStandard, &old)) return true;
  const ULONGLONG before = AsNumber(old.ftLastWriteTime);
  for (const ULONGLONG step : {1ull, 10000000ull, 20000000ull}) {  // 100 ns, a second, two
    FILETIME made;
    if (!GetFileTime(file, nullptr, nullptr, &made)) return false;
    if (AsNumber(made) > before) return true;
    const FILETIME lastWrite = AsFileTime(before + step);
    if (!SetFileTime(file, nullptr, nullptr, &lastWrite)) return false;
  }
  return true;
}

bool ReplaceFileDurably(const std::string& directory, const char* name,
                        const std::string& contents) {
  const std::wstring target = SystemPath(JoinPath(directory, name));
  std::string temporary;
  const HANDLE file = CreateTemporary(directory, name, temporary);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool replaced =
      WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
      written == contents.size() && FlushFileBuffers(file) && WriteLaterThan(file, target);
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

}  // namespace

const char kPathForm[] = "utf-8";

ErrorCode CurrentError() { return GetLastError(); }
void SetCurrentError(ErrorCode code) { SetLastError(static_cast<DWORD>(code)); }
ErrorCode InvalidArgumentError() { return ERROR_INVALID_PARAMETER; }
ErrorCode OutOfMemoryError() { return ERROR_NOT_ENOUGH_MEMORY; }
ErrorCode NameTooLongError() { return ERROR_FILENAME_EXCED_RANGE; }
bool IsOutOfRoom(ErrorCode code) {
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

void CallAroundFork(void (*)(), void (*)()) {}  // Windows processes do not fork

bool StampInSettingsDirectory(const char* name, FileStamp& stamp) {
  stamp = FileStamp{};
  std::string directory;
  if (!FindSettingsDirectory(directory)) return false;
  WIN32_FILE_ATTRIBUTE_DATA found;
  if (!GetFileAttributesExW(SystemPath(JoinPath(directory, name)).c_str(), GetFileExInfoStandard,
                            &found)) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  stamp = StampOf(found.dwFileAttributes, found.ftCreationTime, found.ftLastWriteTime,
                  found.nFileSizeHigh, found.nFileSizeLow);
  return true;
}

std::string DescribeError(ErrorCode code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string description = length ? std::string(text, length) : "error " + std::to_string(code);
  LocalFree(text);
  while (!description.empty() && static_cast<unsigned char>(description.back()) <= ' ') {
    description.pop_back();
  }
  return description;
}

// The caller's path is narrow text in the ANSI code page, as the call declares it; it is read
// in that code page once, here.
bool MakeAbsolute(const std::string& path, std::string& absolute) {
  std::wstring wide;
  if (!Widen(CP_ACP, path, wide)) return false;
  return FullPath(wide, absolute);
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
bool SettingsDirectory::Lock() {
  UserOnlySecurity security;
  if (!security.Make(false)) return false;
  const HANDLE file =
      CreateFileW(SystemPath(PathOf(kLockFile)).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                  security.attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    SavedError saved;
    CloseHandle(file);
    return false;
  }
  lock_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

void SettingsDirectory::Unlock() {
  if (lock_ == -1) return;
  SavedError saved;
  CloseHandle(AsHandle(lock_));  // releases the lock
  lock_ = -1;
}

bool SettingsDirectory::Replace(const char* name, const std::string& contents) {
  return ReplaceFileDurably(path_, name, contents);
}

bool SettingsDirectory::Remove(const char* name) {
  const DWORD error = DeleteFileW(SystemPath(PathOf(name)).c_str()) ? 0 : GetLastError();
  return error == 0 || error == ERROR_FILE_NOT_FOUND;
}

bool LogFile::OpenIn(const SettingsDirectory& directory, const char* name) {
  return Open(directory.PathOf(name));
}

LogFile::~LogFile() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

namespace {

enum class PathKind { kFile, kNullDevice, kDevice };

// The name in path that begins at start, up to the next separator.
std::wstring NameAt(const std::wstring& path, std::size_t start) {
  if (start >= path.size()) return L"";
  const std::size_t end = path.find_first_of(L"\\/", start);
  return path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

// \\?\ and \\.\ lead into the namespace where every device has a name.
bool InDeviceNamespace(const std::wstring& path) {
  return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
         (path[2] == L'?' || path[2] == L'.') && IsSeparator(path[3]);
}

bool IsDriveName(const std::wstring& name) {
  return name.size() == 2 && name[1] == L':' &&
         ((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z'));
}

bool IsVolumeName(const std::wstring& name) {
  return name.size() > 8 && SameName(name.substr(0, 7), L"Volume{") && name.back() == L'}';
}

// What a full path names, told by its form alone, so that no device but the null device is ever
// opened: opening one has effects of its own (a pipe's server sees a client and may have no
// other instance to offer). In the device namespace only a drive, a volume or a share holds
// files; a server's pipe and mailslot shares hold devices.
PathKind KindOf(const std::wstring& path) {
  std::size_t server = 2;
  if (InDeviceNamespace(path)) {
    const std::wstring device = NameAt(path, 4);
    const bool within = path.size() > 5 + device.size();  // a path inside the device
    if (SameName(device, L"NUL") && path.size() == 4 + device.size()) return PathKind::kNullDevice;
    if (within && (IsDriveName(device) || IsVolumeName(device))) return PathKind::kFile;
    if (!within || !SameName(device, L"UNC")) return PathKind::kDevice;
    server = 5 + device.size();
  } else if (path.size() < 2 || !IsSeparator(path[0]) || !IsSeparator(path[1])) {
    return PathKind::kFile;
  }
  const std::wstring share = NameAt(path, server + NameAt(path, server).size() + 1);
  return SameName(share, L"pipe") || SameName(share, L"mailslot") ? PathKind::kDevice
                                                                  : PathKind::kFile;
}

// The name of the file the path's last component stands for: an existing file's long name,
// however it was named (by its short name too), else the name as given; a stream of a file
// (name:stream) is that file's.
std::wstring FileNameOf(const std::wstring& folder, const std::wstring& component) {
  const std::wstring name = component.substr(0, component.find(L':'));
  if (name.find_first_of(L"*?<>\"") != std::wstring::npos) return name;  // no file's name
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + name).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return name;
  FindClose(search);
  return found.cFileName;
}

// The file path names is one of the library's own, by its long name in whatever folder: a line
// appended to the setting would leave no setting, one in the lock or a temporary would be lost.
bool IsLibraryFile(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return false;
  const std::wstring folder = path.substr(0, separator + 1);
  return IsLibraryFileName(Utf8(FileNameOf(folder, path.substr(separator + 1))), true);
}

// An existing file is a log only when it is empty or already begins as one (ERROR_FILE_EXISTS).
bool IsEmptyOrDebugLog(HANDLE file) {
  char head[kLogHeadSize];
  DWORD got = 0;
  OVERLAPPED start{};
  if (!ReadFile(file, head, sizeof head, &got, &start) && GetLastError() != ERROR_HANDLE_EOF) {
    return false;
  }
  if (got == 0 || StartsAsDebugLog(std::string_view(head, got))) return true;
  SetLastError(ERROR_FILE_EXISTS);
  return false;
}

}  // namespace

// A new log is made for the user alone. The null device is taken as it is; any other device
// (a serial port, a pipe, the console) is refused before it is opened, as every process of the
// user would write its lines there. The path is made full again, since a setting written by
// hand may name a relative one, or a device (COM1) by a file's name.
bool LogFile::Open(const std::string& path) {
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  std::wstring wide;
  std::string full;
  if (!Widen(CP_UTF8, path, wide) || !FullPath(wide, full)) return false;
  const std::wstring systemPath = SystemPath(full);
  const PathKind kind = KindOf(systemPath);
  if (kind == PathKind::kDevice) {
    SetLastError(ERROR_BAD_DEVICE);
    return false;
  }
  if (IsLibraryFile(systemPath)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  UserOnlySecurity security;
  if (!security.Make(false)) return false;
  path_ = full;
  HANDLE file = CreateFileW(systemPath.c_str(), kLogAccess, kShareAll, security.attributes(),
                            CREATE_NEW, kFlags, nullptr);
  created_ = file != INVALID_HANDLE_VALUE;
  if (!created_ && GetLastError() == ERROR_FILE_EXISTS) {
    file = CreateFileW(systemPath.c_str(), kLogAccess, kShareAll, nullptr, OPEN_EXISTING, kFlags,
                       nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    ExplainFolder(systemPath);
    return false;
  }
  handle_ = AsInteger(file);
  if (GetFileType(file) != FILE_TYPE_DISK) {  // a device after all: nothing to remove
    created_ = false;
    if (kind == PathKind::kNullDevice) return true;
    CloseHandle(file);
    handle_ = -1;
    SetLastError(ERROR_BAD_DEVICE);
    return false;
  }
  return RefuseReparsePoint(file) && (created_ || IsEmptyOrDebugLog(file));
}

// Appends of every process are held apart by a lock on a byte far beyond any data (a device
// takes none): a write to the end of the file is not atomic everywhere (Wine writes at the size
// it has just looked up).
bool LogFile::Append(const std::string& line) {
  const HANDLE file = AsHandle(handle_);
  OVERLAPPED lockedByte{};
  lockedByte.OffsetHigh = 0x7fffffff;
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockedByte);
  DWORD written = 0;
  const bool wrote =
      WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  if (locked) {
    SavedError saved;
    UnlockFileEx(file, 0, 1, 0, &lockedByte);
  }
  cutShort_ = wrote && written > 0 && written < line.size();
  if (!wrote) return false;
  if (written != line.size()) {
    SetLastError(ERROR_DISK_FULL);
    return false;
  }
  created_ = false;
  return true;
}

void LogFile::DiscardIfCreated() {
  LARGE_INTEGER size{};
  if (created_ && GetFileSizeEx(AsHandle(handle_), &size) && size.QuadPart == 0) {
    SavedError saved;
    CloseHandle(AsHandle(handle_));
    handle_ = -1;
    DeleteFileW(SystemPath(path_).c_str());
  }
  created_ = false;
}

std::string UtcTimestamp() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  return text;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

}  // namespace tarnel4d::platform
