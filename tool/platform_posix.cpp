#include <signal.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <string>
#include <string_view>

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

bool IsMarker(char c) { return c == '-' || c == '/'; }

// Where the first character at or after from that is one of wanted is, or npos; from is where a
// character starts. Steps as the parser steps.
std::size_t Find(std::string_view text, std::size_t from, std::string_view wanted) {
  // Where none of the bytes is, none of the characters is: most searches need no stepping.
  if (text.find_first_of(wanted, from) == npos) return npos;
  const options::NarrowEncoding& encoding = options::NarrowEncoding::Current();
  const char* const end = text.data() + text.size();
  for (const char* p = text.data() + from; p < end; p += encoding.CharacterLength(p, end)) {
    if (wanted.find(*p) != npos) return static_cast<std::size_t>(p - text.data());
  }
  return npos;
}

// Where the value of an option argument ("/name:value", no space before the colon) begins, or
// npos when the argument is not one.
std::size_t ValueStart(std::string_view argument) {
  if (argument.empty() || !IsMarker(argument[0])) return npos;
  const std::size_t colon = Find(argument, 1, " :");
  if (colon == npos || argument[colon] != ':' || colon + 1 == argument.size()) return npos;
  return colon + 1;
}

bool IsOneQuotedValue(std::string_view value) {
  return value.size() >= 2 && value.front() == '"' && Find(value, 1, "\"") == value.size() - 1;
}

// Whether the parser, reading the argument alone, would end inside a quoted value, which would
// then run on into the arguments after it.
bool LeavesQuoteOpen(std::string_view argument) {
  std::size_t cursor = 0;
  for (;;) {
    const std::size_t marker = Find(argument, cursor, "-/");
    if (marker == npos) return false;
    const std::size_t separator = Find(argument, marker + 1, " :");
    if (separator == npos) return false;
    const std::size_t value = separator + 1;
    if (argument[separator] == ' ' || value == argument.size()) {
      cursor = value;
    } else if (argument[value] == '"') {
      const std::size_t closingQuote = Find(argument, value + 1, "\"");
      if (closingQuote == npos) return true;
      cursor = closingQuote + 1;
    } else {
      const std::size_t space = Find(argument, value, " ");
      if (space == npos) return false;
      cursor = space + 1;
    }
  }
}

// The length of the character at argument[at], one of the argument's last MB_LEN_MAX bytes, read
// with the byte next after the argument.
std::size_t LengthWithNext(const options::NarrowEncoding& encoding, std::string_view argument,
                           std::size_t at, char next) {
  char tail[MB_LEN_MAX + 1];
  const std::size_t length = argument.size() - at;
  std::memcpy(tail, argument.data() + at, length);
  tail[length] = next;
  return encoding.CharacterLength(tail, tail + length + 1);
}

// Whether the last character of the argument, read with the byte next after it, takes that byte
// in, so that the parser would step over it.
bool RunsInto(std::string_view argument, char next) {
  const options::NarrowEncoding& encoding = options::NarrowEncoding::Current();
  const std::size_t size = argument.size();
  const std::size_t tail = size > MB_LEN_MAX ? size - MB_LEN_MAX : 0;
  // Only a character that starts in the last few bytes can; where none of them starts one that
  // reaches past the end, the argument need not be stepped.
  bool mayRunInto = false;
  for (std::size_t at = tail; at < size && !mayRunInto; ++at) {
    mayRunInto = LengthWithNext(encoding, argument, at, next) > size - at;
  }
  if (!mayRunInto) return false;
  // Further from the end than the longest character, a character reads the same either way.
  std::size_t at = 0;
  while (at < tail) at += encoding.CharacterLength(argument.data() + at, argument.data() + size);
  while (at < size) {
    const std::size_t length = LengthWithNext(encoding, argument, at, next);
    if (length > size - at) return true;
    at += length;
  }
  return false;
}

// How the argument goes in, as if alone (see FormOf).
Form QuotingOf(std::string_view argument) {
  const std::size_t valueStart = ValueStart(argument);
  if (valueStart != npos && Find(argument, valueStart, " ") != npos) {
    const std::string_view value = argument.substr(valueStart);
    if (Find(value, 0, "\"") == npos) return {Form::kValueQuoted, valueStart};
    return {IsOneQuotedValue(value) ? Form::kAsItIs : Form::kRefused, 0};
  }
  return {LeavesQuoteOpen(argument) ? Form::kQuoteClosed : Form::kAsItIs, 0};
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
  text.reserve(size);  // one allocation, even for megabytes of arguments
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

const bool kGnuOptions = true;

void ClearLastError() { errno = 0; }

std::string LastErrorReason() {
  const int code = errno;
  // The language of messages is read only now: a run that succeeds never needs it.
  std::setlocale(LC_MESSAGES, "");
  return code == 0 ? "no reason given" : std::strerror(code);
}

}  // namespace platform
