#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <string>
#include <string_view>

#include "options/command_line_parser.h"
#include "options/narrow_encoding.h"
#include "tool/platform.h"
#include "tool/program.h"

namespace platform {
namespace {

// How each argument goes into the command-line text. Each argument is read as the parser reads
// it, character by character in the user's character set: the characters that matter (markers,
// space, colon, quote) are ASCII, but in some character sets (JOHAB) an ASCII byte can be the
// second byte of a character, and is then no colon to the parser.
//
// - An option argument whose value holds spaces ("/L:/tmp/my logs") has that value quoted, so
//   that it passes whole; one that is already one quoted value passes as it is.
// - A value that holds spaces and a double quote otherwise cannot be written at all: refused.
// - An argument that leaves a quoted value open (/L:"abc) has it closed at its own end, so that
//   it cannot take the arguments after it into its value.
// - An argument whose last character would take in the byte the command line puts after it
//   (in ISO 6937 an accent and a space are one character) cannot be ended: refused.
// - Everything else goes as it is; an empty argument adds nothing.
struct Form {
  enum Kind { kAsItIs, kValueQuoted, kQuoteClosed, kRefused, kRunsOn } kind;
  std::size_t valueStart;  // kValueQuoted: where the value begins
};

constexpr auto npos = std::string_view::npos;

bool Holds(std::string_view text, std::string_view wanted) {
  return options::FindCharacter(text, 0, wanted) != npos;
}

bool IsOneQuotedValue(std::string_view value) {
  return value.size() >= 2 && value.front() == '"' &&
         options::FindCharacter(value, 1, "\"") == value.size() - 1;
}

// Whether the last character of the argument, read with the byte next after it, takes that byte
// in, so that the parser would step over it. Only a character that starts within the longest
// character's length of the end can.
bool RunsInto(std::string_view argument, char next) {
  const options::NarrowEncoding& encoding = options::NarrowEncoding::Current();
  const char* const end = argument.data() + argument.size();
  for (const char* p = argument.data(); p < end; p += encoding.CharacterLength(p, end)) {
    const std::size_t left = static_cast<std::size_t>(end - p);
    if (left > MB_LEN_MAX) continue;
    char tail[MB_LEN_MAX + 1];
    std::memcpy(tail, p, left);
    tail[left] = next;
    if (encoding.CharacterLength(tail, tail + left + 1) > left) return true;
  }
  return false;
}

// How the argument goes in, as if alone (see FormOf).
Form QuotingOf(std::string_view argument) {
  const std::size_t valueStart = options::ValueStart(argument);
  const std::string_view value = valueStart == npos ? "" : argument.substr(valueStart);
  if (Holds(value, " ")) {
    if (!Holds(value, "\"")) return {Form::kValueQuoted, valueStart};
    return {IsOneQuotedValue(value) ? Form::kAsItIs : Form::kRefused, 0};
  }
  return {options::LeavesQuoteOpen(argument) ? Form::kQuoteClosed : Form::kAsItIs, 0};
}

// followed: another argument comes after this one in the command line.
Form FormOf(std::string_view argument, bool followed) {
  const Form form = QuotingOf(argument);
  if (form.kind == Form::kRefused) return form;
  // A value put in quotes, or a quote closed, ends in a quote; else a space comes next, if any.
  if (form.kind != Form::kAsItIs && RunsInto(argument, '"')) return {Form::kRunsOn, 0};
  if (form.kind == Form::kAsItIs && followed && RunsInto(argument, ' ')) return {Form::kRunsOn, 0};
  return form;
}

// The last argument that adds anything to the command line, or 0 when none does.
int LastNonEmpty(int argc, char** argv) {
  int last = argc - 1;
  while (last > 0 && argv[last][0] == '\0') --last;
  return last > 0 ? last : 0;
}

}  // namespace

std::string RefusedArgument(int argc, char** argv) {
  const int last = LastNonEmpty(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const Form::Kind kind = FormOf(argv[i], i < last).kind;
    if (kind == Form::kRefused) {
      return "the argument " + Shown(argv[i]) +
             " cannot be passed on: its value holds both spaces and a double quote, which the "
             "command line cannot carry";
    }
    if (kind == Form::kRunsOn) {
      return "the argument " + Shown(argv[i]) +
             " cannot be passed on: it ends in part of a character, which would take in what "
             "follows it";
    }
  }
  return "";
}

std::string ArgumentsText(int argc, char** argv) {
  std::size_t size = 0;
  for (int i = 1; i < argc; ++i) size += std::strlen(argv[i]) + 3;  // a space; two quotes
  std::string text;
  text.reserve(size);  // megabytes of arguments are held once, not grown into twice over
  const int last = LastNonEmpty(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.empty()) continue;
    const Form form = FormOf(argument, i < last);
    text += ' ';
    if (form.kind == Form::kValueQuoted) {
      text.append(argument.substr(0, form.valueStart)).append(1, '"');
      text.append(argument.substr(form.valueStart)).append(1, '"');
    } else {
      text.append(argument);
      if (form.kind == Form::kQuoteClosed) text += '"';
    }
  }
  return text;
}

void PrepareProcess() {
  std::setlocale(LC_CTYPE, "");
  signal(SIGPIPE, SIG_IGN);
}

bool EndsClosingLine() { return isatty(STDOUT_FILENO) == 1; }

const bool kGnuOptions = true;

void ClearLastError() { errno = 0; }

std::string LastErrorReason() {
  const int code = errno;
  // The language of messages is read only now: a run that succeeds never needs it.
  std::setlocale(LC_MESSAGES, "");
  return code == 0 ? "no reason given" : std::strerror(code);
}

}  // namespace platform
