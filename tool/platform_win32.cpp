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

// The path without the \\?\ or \\.\ prefix, which passes it to the system as it stands.
std::wstring WithoutDevicePrefix(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path.substr(4);
  return path;
}

std::wstring FileNameOf(const std::wstring& path) {
  return path.substr(path.find_last_of(L"\\/") + 1);
}

// Windows drops trailing spaces and dots from a file name: "Kestrovane.exe. " names the file.
std::wstring WithoutTrailingSpacesAndDots(std::wstring path) {
  path.erase(path.find_last_not_of(L" .") + 1);
  return path;
}

// A file by its volume and number, as any path to it gives them: another spelling, a hard link,
// a linked folder on the way.
struct FileIdentity {
  DWORD volume = 0;
  ULONGLONG index = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
};

// Whether a full path can name nothing but a file: a path on a drive (C:\...), or on a share of a
// named server other than its pipes and mailslots. Every other form (\\.\..., \\?\GLOBALROOT\...)
// may lead to a device, and opening a pipe, even to ask what it is, makes its server see a client.
bool IsPlainFilePath(const std::wstring& path) {
  const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  if (drive || path.size() < 3 || path.rfind(L"\\\\", 0) != 0) return drive;
  const std::size_t share = path.find(L'\\', 2);
  if (path[2] == L'.' || path[2] == L'?' || share == std::wstring::npos) return false;
  const std::wstring name = path.substr(share + 1, path.find(L'\\', share + 1) - share - 1);
  return !SameName(name, L"pipe") && !SameName(name, L"mailslot");
}

// The identity of the file at the full path; false where there is none, or where the path may
// lead to a device.
bool IdentityOf(const std::wstring& path, FileIdentity& identity) {
  if (!IsPlainFilePath(path)) return false;
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool found = GetFileInformationByHandle(file, &information) &&
                     !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(file);
  identity = {information.dwVolumeSerialNumber,
              (ULONGLONG{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
  return found;
}

// CreateProcess takes a program path from the head of a command line only up to this length.
constexpr std::size_t kLongestProgramPath = MAX_PATH;

// This process's own file, as program paths are compared with it: its identity, and its long and
// short names (the short one may be the longer).
struct OwnFile {
  FileIdentity identity;
  std::wstring longName;
  std::wstring shortName;
};

OwnFile FindOwnFile() {
  OwnFile own;
  const std::wstring path = OwnFileName();
  if (!IdentityOf(FullPathOf(WithoutDevicePrefix(path)), own.identity)) return own;
  own.longName = FileNameOf(path);
  const DWORD length = GetShortPathNameW(path.c_str(), nullptr, 0);
  std::wstring shortPath(length, L'\0');
  if (length > 0) shortPath.resize(GetShortPathNameW(path.c_str(), shortPath.data(), length));
  own.shortName = shortPath.empty() ? L"" : FileNameOf(shortPath);
  return own;
}

// Where CreateProcess looks for a program named without a folder, in its order, but for the first
// place, the folder of the program that started this one, which only that program knows: the
// working folder, the system folders, the Windows folder, then each folder of PATH.
std::vector<std::wstring> SearchFolders() {
  std::vector<std::wstring> folders = {FullPathOf(L".")};
  wchar_t buffer[MAX_PATH];
  if (GetSystemDirectoryW(buffer, MAX_PATH)) folders.emplace_back(buffer);
  if (GetWindowsDirectoryW(buffer, MAX_PATH)) {
    folders.push_back(std::wstring(buffer) + L"\\System");
    folders.emplace_back(buffer);
  }
  std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t end = std::min(path.find(L';', start), path.size());
    if (end > start) folders.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

// Whether a program path, as a command line writes it (quotes taken out), names this process's
// own file as CreateProcess finds it: ".exe" added to a name without one; a path with a folder
// resolved against the working folder (short names, "..", \\?\ and \\.\); a bare name through
// the folders searches would look in. Never by its text alone: the text only rules out, cheaply,
// a path whose file name is none of this process's. folders: those searches, found once.
bool NamesOwnFile(const std::wstring& written, const OwnFile& own,
                  std::optional<std::vector<std::wstring>>& folders) {
  const bool bare = written.find_first_of(L"\\/:") == std::wstring::npos;
  std::wstring path =
      WithoutTrailingSpacesAndDots(bare ? written : FullPathOf(WithoutDevicePrefix(written)));
  const std::wstring given = FileNameOf(path);
  const std::wstring name = given.find(L'.') == std::wstring::npos ? given + L".exe" : given;
  if (!SameName(name, own.longName) && !SameName(name, own.shortName)) return false;
  path.replace(path.size() - given.size(), given.size(), name);
  FileIdentity identity;
  if (!bare) return IdentityOf(path, identity) && identity == own.identity;
  if (!folders) folders = SearchFolders();
  for (const std::wstring& folder : *folders) {
    const std::wstring found = folder + L"\\" + path;
    if (GetFileAttributesW(found.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return IdentityOf(FullPathOf(found), identity) && identity == own.identity;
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

// Where the program path ends in commandLine, looking at the ends of one kind only: blanks, the
// line's end and closing quotes, where CreateProcess ends a path, or else slashes glued to it, as
// a prompt splits Kestrovane/?; npos where no candidate names this process's own file. A quote
// that is never closed quotes nothing. Each candidate is looked at once (quotes add no text, and
// trailing blanks and dots name the same file), and none longer than a program path can be.
std::size_t EndAmong(std::wstring_view commandLine, bool atSlashes, const OwnFile& own,
                     std::optional<std::vector<std::wstring>>& folders) {
  const std::size_t unclosed = UnclosedQuote(commandLine);
  std::size_t start = 0;
  while (start < commandLine.size() && IsBlank(commandLine[start])) ++start;
  bool quoted = false;
  std::wstring text;
  std::wstring looked;  // the candidate looked at last, without its trailing blanks and dots
  const auto namesOwnFile = [&] {
    std::wstring candidate = WithoutTrailingSpacesAndDots(text);
    if (candidate.empty() || candidate == looked) return false;
    looked = std::move(candidate);
    return NamesOwnFile(text, own, folders);
  };
  for (std::size_t i = start; text.size() <= kLongestProgramPath; ++i) {
    const bool atEnd = i == commandLine.size();
    const wchar_t c = atEnd ? L'\0' : commandLine[i];
    const bool boundary = atSlashes ? c == L'/' : atEnd || IsBlank(c);
    if ((!quoted || i > unclosed) && boundary && namesOwnFile()) return i;
    if (atEnd) break;
    if (c != L'"') {
      text += c;
    } else if (!atSlashes && quoted && namesOwnFile()) {
      return i + 1;
    } else {
      quoted = !quoted;
    }
  }
  return std::wstring_view::npos;
}

// Where the program path ends in commandLine: where Windows ended it. Launchers write it quoted,
// partly quoted, or unquoted with spaces in it; a quoted path ends at its closing quote, whatever
// follows it ("Kestrovane.exe"-help), and only where no blank ends it, a slash may
// (Kestrovane/L:x typed at a prompt). With no candidate naming this process's own file there is
// no program path to pass over (a caller may hand over only the options).
std::size_t ProgramPathEnd(std::wstring_view commandLine) {
  const OwnFile own = FindOwnFile();
  std::optional<std::vector<std::wstring>> folders;
  std::size_t end = EndAmong(commandLine, false, own, folders);
  if (end == std::wstring_view::npos) end = EndAmong(commandLine, true, own, folders);
  return end == std::wstring_view::npos ? 0 : end;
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

// Where the argument that starts at start ends, as the C runtime splits arguments.
std::size_t ArgumentEnd(std::wstring_view text, std::size_t start) {
  bool quoted = false;
  std::size_t backslashes = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (IsBlank(text[i]) && !quoted) return i;
    if (text[i] == L'"' && backslashes % 2 == 0) {
      const bool doubled = quoted && i + 1 < text.size() && text[i + 1] == L'"';
      if (doubled) ++i;
      quoted = doubled || !quoted;
    }
    backslashes = text[i] == L'\\' ? backslashes + 1 : 0;
  }
  return text.size();
}

// An option as its caller meant it, when the whole of it came in quotes ("/L:C:\my logs\x.log",
// as the standard quoting of an argument list writes one that holds spaces): a value that holds
// spaces is quoted after the colon, as the Linux tool forms it, and the rest goes as it is
// ("/debug" is /debug). A value with spaces and a quote cannot be written so: it stays as given.
std::wstring OptionAsMeant(std::wstring_view given) {
  const std::wstring option = SplitArguments(given).front();
  const std::size_t separator = option.find_first_of(L" :", 1);
  if (separator == std::wstring::npos || option[separator] != L':') return option;
  const std::wstring value = option.substr(separator + 1);
  if (value.find(L' ') == std::wstring::npos) return option;
  if (value.find(L'"') != std::wstring::npos) return std::wstring(given);
  return option.substr(0, separator + 1) + L'"' + value + L'"';
}

// The arguments, with each one that opens with a quote right before a marker read as its caller
// meant it; everything else as it is, to be read as any command-line text.
std::wstring WholeOptionsUnquoted(std::wstring_view arguments) {
  std::wstring text;
  for (std::size_t start = 0; start < arguments.size();) {
    if (IsBlank(arguments[start])) {
      text += arguments[start++];
      continue;
    }
    const std::size_t end = ArgumentEnd(arguments, start);
    const std::wstring_view argument = arguments.substr(start, end - start);
    const bool wholeOption =
        argument.size() > 1 && argument[0] == L'"' && (argument[1] == L'/' || argument[1] == L'-');
    text += wholeOption ? OptionAsMeant(argument) : std::wstring(argument);
    start = end;
  }
  return text;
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

// What follows the program path in the process's command line, as given, and as the parser is
// to read it in the ANSI code page (none where it does not convert exactly). Read once: the
// check and the run share it.
struct Arguments {
  std::wstring given;
  std::optional<std::string> inCodePage;
};

const Arguments& ProcessArguments() {
  static const Arguments arguments = [] {
    const std::wstring_view commandLine = GetCommandLineW();
    std::wstring given(commandLine.substr(ProgramPathEnd(commandLine)));
    std::optional<std::string> inCodePage = InCodePage(WholeOptionsUnquoted(given));
    return Arguments{std::move(given), std::move(inCodePage)};
  }();
  return arguments;
}

// The text with each character the code page lacks as one that starts no option: enough to tell
// whether the usage was asked for.
std::string WithEachMissingCharacterReplaced(std::wstring_view text) {
  std::string replaced;
  while (!text.empty()) {
    const std::wstring_view character = FirstCharacter(text);
    replaced += InCodePage(character).value_or("_");
    text.remove_prefix(character.size());
  }
  return replaced;
}

}  // namespace

// The C runtime reads text in the ANSI code page, as the tool and the library do, whatever the
// user's locale names (a Japanese locale with ANSI code page 1252, say).
void PrepareProcess() {
  const std::string ansi = "." + std::to_string(GetACP());
  if (std::setlocale(LC_CTYPE, ansi.c_str()) == nullptr) std::setlocale(LC_CTYPE, "");
}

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
// arguments are, exactly as given; where they do not convert so, the run is refused unless they
// ask for the usage, which this text, each missing character replaced, still tells.
std::string ArgumentsText(int, char**) {
  const Arguments& arguments = ProcessArguments();
  return arguments.inCodePage
             ? *arguments.inCodePage
             : WithEachMissingCharacterReplaced(WholeOptionsUnquoted(arguments.given));
}

bool EndsClosingLine() { return false; }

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
