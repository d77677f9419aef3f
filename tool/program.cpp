#include "tool/program.h"

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>

#include "options/command_line_parser.h"
#include "tool/fax_library.h"
#include "tool/platform.h"

namespace {

struct Request {
  std::int32_t enable;
  const char* logPath;  // a view into the parser's table, or nullptr
};

// The options the tool asks about, as the parser stores them. A Linux user's first try, --help
// (stored as -help), -h or --version, must change nothing.
const char* const kKnownOptions[] = {"?", "help", "l", "debug"};
const char* const kGnuSpellings[] = {"-help", "h", "-version"};

bool AsksForUsage(const CommandLineParser& parser) {
  return parser.HasOption("?") || parser.HasOption("help") ||
         (platform::kGnuOptions && (parser.HasOption("-help") || parser.HasOption("h")));
}

bool AsksForVersion(const CommandLineParser& parser) {
  return platform::kGnuOptions && parser.HasOption("-version");
}

bool IsKnown(std::string_view name) {
  for (const char* known : kKnownOptions) {
    if (name == known) return true;
  }
  for (const char* known : kGnuSpellings) {
    if (platform::kGnuOptions && name == known) return true;
  }
  return false;
}

// An option the tool does not know is still ignored, but named: a typo such as /dbug would
// otherwise switch logging off without a word.
void ReportUnknownOptions(const CommandLineParser& parser) {
  for (const std::string& option : parser.OptionsAsWritten()) {
    if (!IsKnown(std::string_view(option).substr(1))) {
      Report("ignored the unknown option " + Shown(option));
    }
  }
}

Request ChooseRequest(const CommandLineParser& parser) {
  if (parser.HasOption("l")) return {1, parser.GetOptionValue("l")};
  if (parser.HasOption("debug")) return {1, parser.GetOptionValue("l")};
  return {0, nullptr};
}

std::string Describe(const Request& request) {
  if (request.enable == 0) return "could not disable debugging";
  if (request.logPath == nullptr || request.logPath[0] == '\0') return "could not enable debugging";
  return "could not enable debugging to " + Shown(request.logPath);
}

std::string WithReason(const std::string& whatFailed) {
  return whatFailed + ": " + platform::LastErrorReason();
}

// Registers, makes the request and unregisters, even after a failed request. Reports the first
// failure, with the reason the library gave for it.
bool SwitchDebugging(const Request& request) {
  platform::ClearLastError();
  const FaxAppHandle app = FaxRegisterApp(0, 0);
  if (app == 0) {
    Report(WithReason("could not register with the fax library"));
    return false;
  }
  std::string failure;
  platform::ClearLastError();
  if (FaxEnableDebug(app, request.enable, request.logPath) == 0) {
    const std::string reason = platform::LastErrorReason();  // before showing the path sets another
    failure = Describe(request) + ": " + reason;
  }
  platform::ClearLastError();
  if (FaxUnregisterApp(app) == 0 && failure.empty()) {
    failure = WithReason("could not unregister from the fax library");
  }
  if (!failure.empty()) Report(failure);
  return failure.empty();
}

void PrintUsage() {
  std::fputs("usage: Kestrovane /L:c:\\fax.log    -   Enabled debugging to c:\\fax.log\n", stdout);
  std::fputs("Kestrovane                         -   Disables debugging\n", stdout);
}

void PrintOutcome(const Request& request) {
  if (request.enable == 1) {
    std::fputs("Enabled debugging to: ", stdout);
    std::fputs(request.logPath ? request.logPath : "(null)", stdout);
  } else {
    std::fputs("Disabled debugging", stdout);
  }
  if (platform::EndsClosingLine()) std::fputs("\n", stdout);
}

// Output that did not reach its destination is a failure of the run, not a success.
int FinishOutput(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Report(WithReason("could not write to standard output"));
    return 1;
  }
  return status;
}

// Asked both ways: some C libraries count a tab as printable.
bool IsPrintable(wchar_t character) {
  const auto c = static_cast<wint_t>(character);
  return std::iswprint(c) && !std::iswcntrl(c);
}

}  // namespace

// Character by character in the user's character set: a control character of that set (C1
// controls too, which a terminal may take as the start of an escape), or a byte that starts no
// character there, is written as \xNN, each of its bytes.
std::string Shown(std::string_view text) {
  std::string shown;
  std::mbstate_t state{};
  for (std::size_t at = 0; at < text.size();) {
    wchar_t character;
    const std::size_t length = std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
    if (length != 0 && length <= text.size() - at && IsPrintable(character)) {
      shown.append(text, at, length);
      at += length;
      continue;
    }
    const std::size_t bytes = length != 0 && length <= text.size() - at ? length : 1;
    for (std::size_t i = 0; i < bytes; ++i) {
      static const char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(text[at + i]);
      shown.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
    }
    at += bytes;
    state = std::mbstate_t{};
  }
  return shown;
}

void Report(const std::string& line) {
  std::fputs(("Kestrovane: " + line + "\n").c_str(), stderr);  // one line, in one write
}

bool AsksForUsage(const char* arguments) {
  return AsksForUsage(CommandLineParser(arguments, false));
}

int RunKestrovane(const char* arguments) {
  const CommandLineParser parser(arguments, false);
  std::fputs("Kestrovane V 1.0\n", stdout);
  ReportUnknownOptions(parser);
  if (AsksForUsage(parser)) {
    PrintUsage();
    return FinishOutput(0);
  }
  if (AsksForVersion(parser)) return FinishOutput(0);
  const Request request = ChooseRequest(parser);
  if (!SwitchDebugging(request)) return FinishOutput(1);
  PrintOutcome(request);
  return FinishOutput(0);
}
