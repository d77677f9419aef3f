/*
 * Runs a program for the tests on Windows and captures what it prints. RunProcess sends its
 * standard output and error to files in a fresh TemporaryDirectory, or its output to a pipe whose
 * read end is already closed, and its input from NUL. It builds the command line and environment
 * block from the Launch, starts the program with the ANSI or wide call, waits for it, then reads
 * the files back. TemporaryDirectory makes a uniquely named directory and removes it, with its
 * contents, when destroyed.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/process.h"

namespace {

HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition) {
  // The handle is inheritable, and CreateProcess is called with inheritance on, so the child can
  // receive it as a standard handle.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  return file;
}

std::wstring Utf16(const std::string& utf8) {
  const int size = static_cast<int>(utf8.size());
  // The first call measures the length in wide characters and the second fills the string. The
  // length is passed explicitly, so embedded NULs are converted and no terminator is added. An
  // empty input gives size 0 and so an empty string.
  std::wstring wide(
      static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)),
      L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

std::string Utf8(const wchar_t* wide, std::size_t length) {
  const int size = static_cast<int>(length);
  std::string text(static_cast<std::size_t>(
                       WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, size, text.data(), static_cast<int>(text.size()), nullptr,
                      nullptr);
  return text;
}

// The test's own environment entries, as ANSI text or, for a Unicode launch, as UTF-8.
std::vector<std::string> OwnEnvironment(bool unicode) {
  std::vector<std::string> entries;
  if (unicode) {
    wchar_t* strings = GetEnvironmentStringsW();
    // The block is a run of NUL-terminated entries ended by an empty one. Each step skips an entry
    // and its terminator.
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
      entries.push_back(Utf8(entry, std::wcslen(entry)));
    }
    FreeEnvironmentStringsW(strings);
  } else {
    char* strings = GetEnvironmentStringsA();
    for (const char* entry = strings; *entry; entry += std::strlen(entry) + 1) {
      entries.push_back(entry);
    }
    FreeEnvironmentStringsA(strings);
  }
  return entries;
}

bool IsNamed(const std::string& entry, const std::string& name) {
  // Matches "NAME=" without regard to case, as Windows compares variable names. For example,
  // "Path=C:\x" matches "PATH" because entry[4] is '='.
  return entry.size() > name.size() && entry[name.size()] == '=' &&
         _strnicmp(entry.c_str(), name.c_str(), name.size()) == 0;
}

// The test's own environment without the launch's unset names, and with its entries added or
// replacing theirs.
std::string EnvironmentBlock(const Launch& launch) {
  std::string block;
  for (const std::string& entry : OwnEnvironment(launch.unicode)) {
    bool dropped = false;
    for (const std::string& name : launch.unsetEnvironment)
      dropped = dropped || IsNamed(entry, name);
    for (const std::string& addition : launch.environment) {
      // An added "A=1" drops an inherited "a=..." so the addition replaces it instead of appearing
      // twice.
      dropped = dropped || IsNamed(entry, addition.substr(0, addition.find('=')));
    }
    if (!dropped) block.append(entry).push_back('\0');
  }
  for (const std::string& addition : launch.environment) block.append(addition).push_back('\0');
  // The final NUL ends the block: entries "A=1" and "B=2" give "A=1\0B=2\0\0".
  block.push_back('\0');
  return block;
}

std::string CommandLineOf(const Launch& launch) {
  if (!launch.commandLine.empty()) return launch.commandLine;
  std::string text;
  for (const std::string& argument : launch.arguments) {
    if (!text.empty()) text += ' ';
    // Only the first argument is quoted, and only when it has a space; later ones are joined as
    // they are. {"C:\a b\t.exe", "/x"} gives "\"C:\a b\t.exe\" /x".
    const bool quoted = text.empty() && argument.find(' ') != std::string::npos;
    text += quoted ? "\"" + argument + "\"" : argument;
  }
  return text;
}

}  // namespace

TemporaryDirectory::TemporaryDirectory() {
  static unsigned counter = 0;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // The process id and counter keep names distinct. A name that already exists is skipped by
  // trying the next number, and any other failure throws.
  for (;;) {
    path_ = (base / ("kestrovane-test." + std::to_string(GetCurrentProcessId()) + "." +
                     std::to_string(++counter)))
                .string();
    if (CreateDirectoryA(path_.c_str(), nullptr)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make " + path_);
  }
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string PathIn(const std::string& directory, const std::string& name) {
  return directory + "\\" + name;
}

std::string AsTextOutput(const std::string& text) {
  std::string crlf;
  // Each "\n" becomes "\r\n", so "a\nb" turns into "a\r\nb".
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

std::string SystemErrorText(int code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // FormatMessage returns 0 and leaves text null on failure; "error N" is used instead. The loop
  // then strips the trailing line break and any other bytes up to space.
  std::string description = length ? std::string(text, length) : "error " + std::to_string(code);
  LocalFree(text);
  while (!description.empty() && static_cast<unsigned char>(description.back()) <= ' ') {
    description.pop_back();
  }
  return description;
}

const int kMissingDirectoryError = ERROR_PATH_NOT_FOUND;

Outcome RunProcess(const Launch& launch) {
  const TemporaryDirectory capture;
  const std::string outPath = PathIn(capture.path(), "out");
  const std::string errPath = PathIn(capture.path(), "err");
  HANDLE out;
  // When output is to be closed, the child writes into a pipe nobody reads, since the read end is
  // closed at once.
  if (launch.standardOutputClosed) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE unread;
    if (!CreatePipe(&unread, &out, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    CloseHandle(unread);
  } else {
    out = InheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  }
  const HANDLE err = InheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE in = InheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  std::string commandLine = CommandLineOf(launch);
  std::string environment = EnvironmentBlock(launch);
  BOOL started = FALSE;
  // A start that Wine fails now and then under load is tried again; a run is never repeated.
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) {
      // Each retry reports the failed start's error code and waits 100 ms first.
      std::fprintf(stderr, "starting %s failed (error %lu); trying again\n", launch.program.c_str(),
                   GetLastError());
      Sleep(100);
    }
    if (launch.unicode) {
      STARTUPINFOW startupW{};
      startupW.cb = sizeof startupW;
      startupW.dwFlags = startup.dwFlags;
      startupW.hStdInput = in;
      startupW.hStdOutput = out;
      startupW.hStdError = err;
      // CreateProcessW may write into its command line, so it receives a mutable copy.
      std::wstring commandLineW = Utf16(commandLine);
      // Because the conversion keeps embedded NULs, the block's separators and final terminator
      // survive, as CREATE_UNICODE_ENVIRONMENT needs.
      std::wstring environmentW = Utf16(environment);
      const std::wstring directoryW = Utf16(launch.workingDirectory);
      started =
          CreateProcessW(Utf16(launch.program).c_str(), commandLineW.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT, environmentW.data(),
                         directoryW.empty() ? nullptr : directoryW.c_str(), &startupW, &process);
    } else {
      started = CreateProcessA(
          launch.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, environment.data(),
          launch.workingDirectory.empty() ? nullptr : launch.workingDirectory.c_str(), &startup,
          &process);
    }
  }
  // The parent's copies are closed whether or not the start succeeded, so the child holds the only
  // handles to the capture files.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  Outcome outcome;
  // If all three attempts failed, status stays at Outcome's default, but the capture files are
  // still read.
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    outcome.status = static_cast<int>(status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // With output closed there is no output file, so out is left empty.
  if (!launch.standardOutputClosed) outcome.out = ReadFile(outPath);
  outcome.err = ReadFile(errPath);
  return outcome;
}
