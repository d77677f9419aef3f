#include <windows.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "tool/platform.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::wstring Widened(const std::string& text) {
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring OwnFileName() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return L"";
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring FullPathOf(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return L"";
  std::wstring full(length, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), length, full.data(), nullptr));
  return full;
}

// One spelling of a path to compare by: absolute, without the \\?\ prefix, and with every
// short (8.3) name in it long, where the file is there to ask.
std::wstring ComparablePath(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0) {
    path = path.substr(4);
  }
  path = FullPathOf(path);
  const DWORD length = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (length == 0) return path;
  std::wstring longPath(length, L'\0');
  longPath.resize(GetLongPathNameW(path.c_str(), longPath.data(), length));
  return longPath.empty() ? path : longPath;
}

std::wstring FileNameOf(const std::wstring& path) {
  return path.substr(path.find_last_of(L"\\/") + 1);
}

// This process's own file, and the names it may be called by: its own and its short one.
struct OwnFile {
  std::wstring path;
  std::vector<std::wstring> names;
};

OwnFile FindOwnFile() {
  OwnFile own{ComparablePath(OwnFileName()), {}};
  if (own.path.empty()) return own;
  own.names.push_back(FileNameOf(own.path));
  std::vector<wchar_t> shortPath(own.path.size() + 1);
  const DWORD length =
      GetShortPathNameW(own.path.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
  if (length > 0 && length < shortPath.size()) {
    own.names.push_back(FileNameOf(std::wstring(shortPath.data(), length)));
  }
  return own;
}

bool EndsWithName(const std::wstring& path, const std::wstring& name) {
  if (name.empty() || path.size() < name.size()) return false;
  const std::size_t start = path.size() - name.size();
  const bool wholeName =
      start == 0 || path[start - 1] == L'\\' || path[start - 1] == L'/' || path[start - 1] == L':';
  return wholeName && SameName(path.substr(start), name);
}

// Whether a program path, as a command line writes it (quotes taken out), names this process's
// own file: a bare name as the PATH search found it, or a path to the file, in any of its
// spellings, ".exe" optional.
bool NamesOwnFile(const std::string& written, const OwnFile& own) {
  const std::wstring path = Widened(written);
  if (path.empty()) return false;
  for (const std::wstring& candidate : {path, path + L".exe"}) {
    for (const std::wstring& name : own.names) {
      if (!EndsWithName(candidate, name)) continue;  // cheap, before asking the file system
      if (candidate.size() == name.size() || SameName(ComparablePath(candidate), own.path)) {
        return true;
      }
    }
  }
  return false;
}

// A trail byte is part of its character, never a quote or a blank.
std::size_t CharacterLength(const char* text) {
  return IsDBCSLeadByte(static_cast<BYTE>(text[0])) && text[1] != '\0' ? 2 : 1;
}

// Where the quote that is never closed opens in commandLine, or npos.
std::size_t UnclosedQuote(const char* commandLine) {
  std::size_t opening = std::string::npos;
  for (std::size_t i = 0; commandLine[i] != '\0'; i += CharacterLength(commandLine + i)) {
    if (commandLine[i] == '"') opening = opening == std::string::npos ? i : std::string::npos;
  }
  return opening;
}

// Where the program path ends in commandLine. Launchers write it quoted, partly quoted, or
// unquoted with spaces in it, and at a prompt a slash may follow it directly (Kestrovane/?);
// the first place, outside quotes, where what was written so far names this process's own file
// is its end (a quote that is never closed quotes nothing). Failing that, the path runs to the
// first blank outside quotes, as the C runtime splits it off.
std::size_t ProgramPathEnd(const char* commandLine, std::string& written) {
  const OwnFile own = FindOwnFile();
  const std::size_t unclosed = UnclosedQuote(commandLine);
  std::size_t start = 0;
  while (IsBlank(commandLine[start])) ++start;
  bool quoted = false;
  std::size_t firstBlank = std::string::npos;
  std::string firstBlankWritten;
  std::string text;
  for (std::size_t i = start;; ++i) {
    const char c = commandLine[i];
    const bool boundary = c == '\0' || IsBlank(c) || c == '/';
    if ((!quoted || i > unclosed) && boundary && NamesOwnFile(text, own)) {
      written = text;
      return i;
    }
    if (!quoted && boundary && firstBlank == std::string::npos && c != '/') {
      firstBlank = i;
      firstBlankWritten = text;
    }
    if (c == '\0') {
      if (firstBlank == std::string::npos) {  // an unclosed quote: all of it is the path
        firstBlank = i;
        firstBlankWritten = text;
      }
      break;
    }
    if (c == '"') {
      quoted = !quoted;
    } else {
      const std::size_t length = CharacterLength(commandLine + i);
      text.append(commandLine + i, length);
      i += length - 1;
    }
  }
  written = firstBlankWritten;
  return firstBlank;
}

}  // namespace

// The program path is given back quoted, whatever form the command line wrote it in, so that it
// is never scanned for options; what follows it is kept byte for byte.
std::string ProcessCommandLine(int, char**) {
  const char* commandLine = GetCommandLineA();
  std::string written;
  const std::size_t end = ProgramPathEnd(commandLine, written);
  return "\"" + written + "\"" + (commandLine + end);
}

void PrepareProcess() { std::setlocale(LC_CTYPE, ""); }

// The command line is the text the program was started with; nothing has been formed to refuse.
std::string RefusedArgument(int, char**) { return ""; }

const bool kGnuOptions = false;  // /? and /help are the Windows spellings

void ClearLastError() { SetLastError(ERROR_SUCCESS); }

std::string LastErrorReason() {
  const DWORD code = GetLastError();
  if (code == ERROR_SUCCESS) return "no reason given";
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length ? std::string(text, length) : "error " + std::to_string(code);
  LocalFree(text);
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
    reason.pop_back();
  }
  return reason;
}

}  // namespace platform
