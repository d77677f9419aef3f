#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "options/narrow_encoding.h"

namespace options {
namespace {

// The character at p as the C library reads it: its length (a byte that starts no character, or
// only one cut off by the end, is one byte alone) and, when it is one whole wide character, that.
struct Read {
  std::size_t length;
  bool whole;
  wchar_t wide;
};

Read ReadCharacter(const char* p, std::size_t available) {
  std::mbstate_t state{};
  Read read{1, false, 0};
  const std::size_t result = std::mbrtowc(&read.wide, p, available, &state);
  if (result == 0 || result > available) return read;
  read.length = result;
  // Some character sets read a pair of wide characters from one multibyte character.
  read.whole = std::mbsinit(&state) != 0;
  return read;
}

// The lower case that folding may use: another character than NUL, its own lower case, and not
// an ASCII capital; else wide itself.
wint_t UsableLowerCase(wchar_t wide) {
  const wint_t lower = std::towlower(static_cast<wint_t>(wide));
  const bool usable = lower != static_cast<wint_t>(wide) && lower != 0 &&
                      std::towlower(lower) == lower && !(lower >= 'A' && lower <= 'Z');
  return usable ? lower : static_cast<wint_t>(wide);
}

}  // namespace

// The C library's calls read the calling thread's locale (its own, if it set one with
// uselocale, else the global one) at every call: one encoding object serves them all.
const NarrowEncoding& NarrowEncoding::Current() {
  static const NarrowEncoding encoding;
  return encoding;
}

std::size_t NarrowEncoding::MultibyteLength(const char* p, const char* end) const {
  return ReadCharacter(p, static_cast<std::size_t>(end - p)).length;
}

bool NarrowEncoding::IsLeadByte(unsigned char byte) const {
  const char single = static_cast<char>(byte);
  std::mbstate_t state{};
  wchar_t wide;
  return std::mbrtowc(&wide, &single, 1, &state) == static_cast<std::size_t>(-2);
}

std::size_t NarrowEncoding::StepAndLower(const char* p, const char* end, char* out,
                                         std::size_t& lowerLength) const {
  const Read read = ReadCharacter(p, static_cast<std::size_t>(end - p));
  // The character as it stands, unless its lower case is usable and written back whole.
  std::memcpy(out, p, read.length);
  lowerLength = read.length;
  if (!read.whole) return read.length;
  const wint_t lower = UsableLowerCase(read.wide);
  if (lower == static_cast<wint_t>(read.wide)) return read.length;
  // Some character sets hold a character back, to combine it with the next one, and write
  // nothing yet.
  char written[MB_LEN_MAX];
  std::mbstate_t state{};
  const std::size_t length = std::wcrtomb(written, static_cast<wchar_t>(lower), &state);
  if (length == 0 || length > kLongestCharacter || !std::mbsinit(&state)) return read.length;
  const Read back = ReadCharacter(written, length);
  if (back.length != length || !back.whole || static_cast<wint_t>(back.wide) != lower) {
    return read.length;
  }
  std::memcpy(out, written, length);
  lowerLength = length;
  return read.length;
}

}  // namespace options
