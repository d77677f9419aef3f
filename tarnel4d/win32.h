#pragma once

// What the library's Windows files share.
#include <windows.h>

#include <cstdint>
#include <string>

#include "tarnel4d/platform.h"

namespace tarnel4d::platform {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A HANDLE as the integer the platform's classes keep, and back; INVALID_HANDLE_VALUE is -1.
HANDLE AsHandle(std::intptr_t handle);
std::intptr_t AsInteger(HANDLE handle);

// Text that is not valid in its code page is refused, never turned into another name.
bool Widen(UINT codePage, const std::string& text, std::wstring& wide);
std::string Utf8(const std::wstring& wide);
bool IsSeparator(wchar_t c);
// A path of the library's, as the system takes it: wide, and in the \\?\ form when long.
std::wstring SystemPath(const std::string& path);
// path made full against the current directory, as the library's UTF-8 text.
bool FullPath(const std::wstring& path, std::string& absolute);
bool IsDirectory(const std::wstring& path);
// After a failed open of path, "Access is denied" for a folder becomes that it is a folder.
void ExplainFolder(const std::wstring& path);
// A symbolic link or junction is opened as itself, then refused.
bool RefuseReparsePoint(HANDLE file);

// Full access for this user alone, nothing inherited; a directory passes it on to its content.
class UserOnlySecurity {
 public:
  UserOnlySecurity(const UserOnlySecurity&) = delete;
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;
  UserOnlySecurity() = default;
  ~UserOnlySecurity() { LocalFree(descriptor_); }
  bool Make(bool directory);
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// As the system compares file names: ordinal, whatever the case.
bool SameName(const std::wstring& one, const std::wstring& other);

// What a full path names, told by its form alone, so that no device but the null device is ever
// opened: opening one has effects of its own (a pipe's server sees a client and may have no
// other instance to offer).
enum class PathKind { kFile, kNullDevice, kDevice };
PathKind KindOf(const std::wstring& path);

}  // namespace tarnel4d::platform
