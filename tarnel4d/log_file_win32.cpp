// The debug log: what a path names, which files may be one, and whole lines appended to it.
#include <string>

#include "tarnel4d/win32.h"

namespace tarnel4d::platform {
namespace {

// Appending only, so that every write goes to the end; reading, so that appends can be locked.
constexpr DWORD kLogAccess = FILE_READ_DATA | FILE_APPEND_DATA;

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

bool LogFile::OpenIn(const SettingsDirectory& directory, const char* name) {
  return Open(directory.PathOf(name));
}

LogFile::~LogFile() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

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

FileStamp LogFile::Position() const {
  BY_HANDLE_FILE_INFORMATION information;
  FileStamp position;
  if (GetFileInformationByHandle(AsHandle(handle_), &information)) {
    position.parts[0] = information.dwVolumeSerialNumber;
    position.parts[1] =
        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    position.parts[2] = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  }
  return position;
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

}  // namespace tarnel4d::platform
