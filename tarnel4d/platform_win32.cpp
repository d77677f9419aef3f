// The library's own paths are UTF-8 text, so that every process reads the setting alike
// whatever its ANSI code page; the system is handed them as wide paths.
#include <windows.h>
// after windows.h:
#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tarnel4d/win32.h"

namespace tarnel4d::platform {
namespace {

// Longer paths are handed over in the \\?\ form; CreateDirectory's own limit is the lowest.
constexpr std::size_t kLongestPlainPath = MAX_PATH - 12;

// ERROR_DIRECTORY_NOT_SUPPORTED, "An operation is not supported on a directory", which the
// headers do not declare.
constexpr DWORD kDirectoryNotSupported = 336;

bool CurrentUserSid(std::wstring& sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  // This call only learns the size; the buffer is at least one byte, so data() is valid even when
  // the size comes back zero.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size ? size : 1);
  const bool got = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  {
    // Keeps GetTokenInformation's error across CloseHandle.
    SavedError saved;
    CloseHandle(token);
  }
  wchar_t* text = nullptr;
  if (!got ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return false;
  }
  sid = text;
  // The text from ConvertSidToStringSidW is copied into sid and then released.
  LocalFree(text);
  return true;
}

bool IsReparsePoint(HANDLE file, bool& reparsePoint) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return false;
  reparsePoint = information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
  return true;
}

// The name in path that begins at start, up to the next separator.
std::wstring NameAt(const std::wstring& path, std::size_t start) {
  if (start >= path.size()) return L"";
  const std::size_t end = path.find_first_of(L"\\/", start);
  // For \\?\C:\x with start 4 this gives C:; a start at or past the end gives an empty name.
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
  // Volume{ plus the closing brace make eight characters, so at least one character must lie
  // between them.
  return name.size() > 8 && SameName(name.substr(0, 7), L"Volume{") && name.back() == L'}';
}

}  // namespace

bool SameName(const std::wstring& one, const std::wstring& other) {
  return CompareStringOrdinal(one.data(), static_cast<int>(one.size()), other.data(),
                              static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

// In the device namespace only a drive, a volume or a share holds files; a server's pipe and
// mailslot shares hold devices.
PathKind KindOf(const std::wstring& path) {
  std::size_t server = 2;
  if (InDeviceNamespace(path)) {
    const std::wstring device = NameAt(path, 4);
    const bool within = path.size() > 5 + device.size();  // a path inside the device
    // NUL is the null device only when nothing follows its name.
    if (SameName(device, L"NUL") && path.size() == 4 + device.size()) return PathKind::kNullDevice;
    if (within && (IsDriveName(device) || IsVolumeName(device))) return PathKind::kFile;
    if (!within || !SameName(device, L"UNC")) return PathKind::kDevice;
    server = 5 + device.size();
  } else if (path.size() < 2 || !IsSeparator(path[0]) || !IsSeparator(path[1])) {
    // Anything not starting with two separators, such as C:\x or a relative path, is a file path.
    return PathKind::kFile;
  }
  // For \\host\pipe\x the server starts at 2 and host is 4 long, so the share starts at 7 and is
  // pipe, which makes the path a device.
  const std::wstring share = NameAt(path, server + NameAt(path, server).size() + 1);
  return SameName(share, L"pipe") || SameName(share, L"mailslot") ? PathKind::kDevice
                                                                  : PathKind::kFile;
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t AsInteger(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

bool Widen(UINT codePage, const std::string& text, std::wstring& wide) {
  wide.clear();
  // An empty text is handled here, since a zero length would make the system call fail.
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  // MB_ERR_INVALID_CHARS makes text that is invalid in the code page fail rather than be replaced.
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
  // A failed conversion gives length 0 and so an empty string.
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring SystemPath(const std::string& path) {
  std::wstring wide;
  Widen(CP_UTF8, path, wide);
  const bool verbatim = wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0;
  // Paths already in the device namespace, or short enough, are passed on as they are.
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
  // The first call's size includes the terminator, and a successful second call returns less; a
  // larger count means the result grew between the calls, as when another thread changed the
  // working directory.
  if (written == 0 || written >= length) return false;
  full.resize(written);
  absolute = Utf8(full);
  return true;
}

bool UserOnlySecurity::Make(bool directory) {
  std::wstring sid;
  if (!CurrentUserSid(sid)) return false;
  const std::wstring rules =
      L"D:P(A;" + std::wstring(directory ? L"OICI" : L"") + L";FA;;;" + sid + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                            &descriptor_, nullptr)) {
    return false;
  }
  // attributes_ points at descriptor_, so the descriptor must outlive every use of the attributes.
  attributes_.lpSecurityDescriptor = descriptor_;
  return true;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ExplainFolder(const std::wstring& path) {
  const DWORD error = GetLastError();
  // Opening a directory as a file is refused with access denied; the error is read before
  // IsDirectory can overwrite it, and it is turned into the directory error only when path really
  // is a directory.
  SetLastError(error == ERROR_ACCESS_DENIED && IsDirectory(path) ? kDirectoryNotSupported : error);
}

bool RefuseReparsePoint(HANDLE file) {
  bool reparsePoint = false;
  if (!IsReparsePoint(file, reparsePoint)) return false;
  if (reparsePoint) {
    // A symbolic link or junction is refused rather than followed.
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return false;
  }
  return true;
}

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

std::string DescribeError(ErrorCode code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // A code the system cannot describe becomes the word error followed by its number.
  std::string description = length ? std::string(text, length) : "error " + std::to_string(code);
  LocalFree(text);
  // Trailing spaces and control bytes, such as the line break that system messages end with, are
  // dropped.
  while (!description.empty() && static_cast<unsigned char>(description.back()) <= ' ') {
    description.pop_back();
  }
  return description;
}

// The caller's path is narrow text in the ANSI code page, as the call declares it; it is read
// in that code page once, here.
bool MakeAbsolute(const std::string& path, std::string& absolute) {
  std::wstring wide;
  // A path that is invalid in the ANSI code page fails with the conversion's error.
  if (!Widen(CP_ACP, path, wide)) return false;
  return FullPath(wide, absolute);
}

std::string UtcTimestamp() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  char text[32];
  // The zero-padded fields give the same form as the POSIX strftime, which is the form
  // StartsAsDebugLog checks for.
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  return text;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

}  // namespace tarnel4d::platform
