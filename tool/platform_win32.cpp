#include <windows.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/platform.h"
#include "tool/program.h"

namespace platform {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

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
  } else if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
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

// Windows drops trailing spaces and dots from a file name: "Kestrovane.exe. " names the file.
std::wstring WithoutTrailingSpacesAndDots(std::wstring path) {
  path.erase(path.find_last_not_of(L" .") + 1);
  return path;
}

// Whether a program path, as a command line writes it (quotes taken out), names this process's
// own file: a bare name as the PATH search found it, or a path to the file, in any of its
// spellings, ".exe" optional.
bool NamesOwnFile(const std::wstring& written, const OwnFile& own) {
  const std::wstring path = WithoutTrailingSpacesAndDots(written);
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

// Where the quote that is never closed opens in commandLine, or npos.
std::size_t UnclosedQuote(std::wstring_view commandLine) {
  constexpr std::size_t kNone = std::wstring_view::npos;
  std::size_t opening = kNone;
  for (std::size_t i = 0; i < commandLine.size(); ++i) {
    if (commandLine[i] == L'"') opening = opening == kNone ? i : kNone;
  }
  return opening;
}

// Whether a name of path is "..": past a blank, such a name would fold the words before it away
// ("fake /L:x /..\Kestrovane.exe" would name the tool and hide /L:x).
bool HasParentStep(const std::wstring& path) {
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find_first_of(L"\\/", start);
    if (path.compare(start, end == std::wstring::npos ? end : end - start, L"..") == 0) return true;
    if (end == std::wstring::npos) return false;
    start = end + 1;
  }
}

// Where the program path ends in commandLine. Launchers write it quoted, partly quoted, or
// unquoted with spaces in it, and at a prompt a slash may follow it directly (Kestrovane/?);
// the first place, outside quotes, where what was written so far names this process's own file
// is its end (a quote that is never closed quotes nothing), and so is a closing quote after
// such a name, whatever follows it ("Kestrovane.exe"-help). Failing that, the path runs to the
// first blank outside quotes, as the C runtime splits it off.
std::size_t ProgramPathEnd(std::wstring_view commandLine) {
  const OwnFile own = FindOwnFile();
  const std::size_t unclosed = UnclosedQuote(commandLine);
  std::size_t start = 0;
  while (start < commandLine.size() && IsBlank(commandLine[start])) ++start;
  bool quoted = false;
  std::size_t firstBlank = std::wstring_view::npos;
  std::wstring text;
  for (std::size_t i = start;; ++i) {
    const bool atEnd = i == commandLine.size();
    const wchar_t c = atEnd ? L'\0' : commandLine[i];
    const bool boundary = atEnd || IsBlank(c) || c == L'/';
    const bool mayEnd = firstBlank == std::wstring_view::npos || !HasParentStep(text);
    if ((!quoted || i > unclosed) && boundary && mayEnd && NamesOwnFile(text, own)) return i;
    if (!quoted && (atEnd || IsBlank(c)) && firstBlank == std::wstring_view::npos) firstBlank = i;
    if (atEnd) break;
    if (c != L'"') {
      text += c;
    } else if (quoted && mayEnd && NamesOwnFile(text, own)) {
      return i + 1;
    } else {
      quoted = !quoted;
    }
  }
  // With no blank outside quotes, a quote was never closed: the path is all of it.
  return firstBlank == std::wstring_view::npos ? commandLine.size() : firstBlank;
}

// The text in the ANSI code page, only where each character is there as itself: the system's
// best-fit conversion would read another name or option into it (the a of ā, a real quote for
// a full-width one). The UTF-8 code page holds every character but a lone surrogate.
std::optional<std::string> InCodePage(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const UINT codePage = GetACP();
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length == 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(length), '\0');
  BOOL usedDefault = FALSE;
  if (WideCharToMultiByte(codePage, flags, wide.data(), size, text.data(), length, nullptr,
                          utf8 ? nullptr : &usedDefault) != length ||
      usedDefault) {
    return std::nullopt;
  }
  return text;
}

// What follows the program path in the process's command line, as given and in the ANSI code
// page (none where it does not convert exactly). Read once: the check and the run share it.
struct Arguments {
  std::wstring given;
  std::optional<std::string> inCodePage;
};

const Arguments& ProcessArguments() {
  static const Arguments arguments = [] {
    const std::wstring_view commandLine = GetCommandLineW();
    std::wstring given(commandLine.substr(ProgramPathEnd(commandLine)));
    std::optional<std::string> inCodePage = InCodePage(given);
    return Arguments{std::move(given), std::move(inCodePage)};
  }();
  return arguments;
}

// The arguments as the C runtime splits them: a blank outside quotes ends one; backslashes
// count only before a quote (2n of them and a quote: n, and the quote opens or closes quoting;
// 2n+1: n and the quote itself); within quotes "" is a quote.
std::vector<std::wstring> SplitArguments(std::wstring_view text) {
  std::vector<std::wstring> arguments;
  std::wstring argument;
  bool inArgument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (IsBlank(c) && !quoted) {
      if (inArgument) arguments.push_back(argument);
      argument.clear();
      inArgument = false;
      continue;
    }
    inArgument = true;
    if (c == L'\\') {
      const std::size_t after = std::min(text.find_first_not_of(L'\\', i), text.size());
      const bool beforeQuote = after < text.size() && text[after] == L'"';
      const std::size_t count = after - i;
      argument.append(beforeQuote ? count / 2 : count, L'\\');
      const bool quoteItself = beforeQuote && count % 2 == 1;
      if (quoteItself) argument += L'"';
      i = quoteItself ? after : after - 1;
    } else if (c != L'"') {
      argument += c;
    } else if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
      argument += L'"';
      ++i;
    } else {
      quoted = !quoted;
    }
  }
  if (inArgument) arguments.push_back(argument);
  return arguments;
}

// One character at the start of text: a surrogate pair, or a single UTF-16 unit.
std::wstring_view FirstCharacter(std::wstring_view text) {
  const bool pair = text.size() >= 2 && IS_HIGH_SURROGATE(text[0]) && IS_LOW_SURROGATE(text[1]);
  return text.substr(0, pair ? 2 : 1);
}

std::string CodePointShown(std::wstring_view character) {
  const unsigned long codePoint =
      character.size() == 2
          ? 0x10000ul + ((character[0] - 0xd800ul) << 10) + (character[1] - 0xdc00ul)
          : character[0];
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%04lx}", codePoint);
  return text;
}

// The argument as one line of a message in the code page can show it: a character the code page
// holds as itself, and any other as \u{hex}, its code point.
std::string ShownArgument(std::wstring_view argument) {
  std::string shown;
  while (!argument.empty()) {
    const std::wstring_view character = FirstCharacter(argument);
    const std::optional<std::string> inCodePage = InCodePage(character);
    shown += inCodePage ? Shown(*inCodePage) : CodePointShown(character);
    argument.remove_prefix(character.size());
  }
  return shown;
}

}  // namespace

void PrepareProcess() { std::setlocale(LC_CTYPE, ""); }

// A character outside the ANSI code page would reach the tool as another (the system's best fit
// for it), naming a file or an option the user never wrote: such a command line is refused,
// naming the argument that holds one.
std::string RefusedArgument(int, char**) {
  const Arguments& arguments = ProcessArguments();
  if (arguments.inCodePage) return "";
  std::wstring refused = arguments.given;  // named whole, should no one argument hold it
  for (const std::wstring& argument : SplitArguments(arguments.given)) {
    if (!InCodePage(argument)) {
      refused = argument;
      break;
    }
  }
  return "the argument " + ShownArgument(refused) +
         " cannot be passed on: it holds characters that code page " + std::to_string(GetACP()) +
         " cannot show";
}

// The program path need not be text of the code page (a folder may be named in any script). The
// arguments are, exactly as given; a command line that does not convert so has been refused.
std::string ArgumentsText(int, char**) { return ProcessArguments().inCodePage.value_or(""); }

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
