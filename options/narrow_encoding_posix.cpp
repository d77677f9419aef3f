#include <langinfo.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>

#include "options/narrow_encoding.h"

namespace options {

NarrowEncoding::NarrowEncoding() {
  StartUnlearnt();
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // Not MB_CUR_MAX: the ISO 6937 locale gives 1 there, yet an accent and the letter after it
  // are one character of two bytes.
  longestCharacter_ = kLongestFolded;
}

// What the C library makes of the byte alone: a character, the start of a longer one, or
// nothing.
NarrowEncoding::ByteKind NarrowEncoding::PlatformByteKind(unsigned char byte) const {
  const char single = static_cast<char>(byte);
  std::mbstate_t state{};
  wchar_t wide;
  const std::size_t result = std::mbrtowc(&wide, &single, 1, &state);
  if (result == static_cast<std::size_t>(-2)) return ByteKind::kLead;
  if (result != 1) return ByteKind::kInvalid;
  return ByteKind::kCharacter;
}

// A single-byte character folds to the byte that is its lower case, when that byte is a
// character alone and its own lower case.
unsigned char NarrowEncoding::PlatformLowerSingleByte(unsigned char byte) const {
  const int lower = std::tolower(byte);
  if (lower == byte || lower <= 0 || lower > 0xFF ||
      PlatformByteKind(static_cast<unsigned char>(lower)) != ByteKind::kCharacter ||
      std::tolower(lower) != lower || (lower >= 'A' && lower <= 'Z')) {
    return byte;
  }
  return static_cast<unsigned char>(lower);
}

// What is learnt of each byte depends on the thread's LC_CTYPE locale (its own one, if it has
// set one with uselocale, else the global one), which may change at any time; it is started
// afresh only when that locale's name or character set changes, and kept across parses
// otherwise.
const NarrowEncoding& NarrowEncoding::Current() {
  struct Cache {  // one thread-local object: each costs a registration for the thread's exit
    std::string name;
    std::string codeset;
    std::unique_ptr<NarrowEncoding> encoding;
  };
  thread_local Cache cache;
  const char* name = nl_langinfo(_NL_LOCALE_NAME(LC_CTYPE));
  const char* codeset = nl_langinfo(CODESET);
  if (!cache.encoding || cache.name != name || cache.codeset != codeset) {
    cache.encoding.reset(new NarrowEncoding());
    cache.name = name;
    cache.codeset = codeset;
  }
  return *cache.encoding;
}

std::size_t NarrowEncoding::CodePageLength(const char* p, const char* end) const {
  const std::size_t available = static_cast<std::size_t>(end - p);
  std::mbstate_t state{};
  wchar_t wide;
  const std::size_t result = std::mbrtowc(&wide, p, available, &state);
  if (result == 0 || result > available) return 1;  // invalid or cut off: one byte alone
  return result;
}

std::size_t NarrowEncoding::FoldCodePageCharacter(const char* p, std::size_t length,
                                                  char* out) const {
  std::memcpy(out, p, length);  // the character as it stands, unless all below holds
  // One character, read whole (some code pages map a pair to two characters).
  std::mbstate_t state{};
  wchar_t wide;
  if (std::mbrtowc(&wide, p, length, &state) != length || !std::mbsinit(&state)) return length;
  const wint_t lower = std::towlower(static_cast<wint_t>(wide));
  if (lower == static_cast<wint_t>(wide) || lower == 0 || std::towlower(lower) != lower ||
      (lower >= 'A' && lower <= 'Z')) {
    return length;
  }
  // Written on its own: some code pages hold a character back to combine it with the next one,
  // and write nothing yet.
  char written[MB_LEN_MAX];
  std::mbstate_t writeState{};
  const std::size_t writtenLength = std::wcrtomb(written, static_cast<wchar_t>(lower), &writeState);
  if (writtenLength == 0 || writtenLength > kLongestFolded || !std::mbsinit(&writeState)) {
    return length;
  }
  // And read back as that one character.
  std::mbstate_t readState{};
  wchar_t readBack;
  if (std::mbrtowc(&readBack, written, writtenLength, &readState) != writtenLength ||
      static_cast<wint_t>(readBack) != lower || !std::mbsinit(&readState)) {
    return length;
  }
  std::memcpy(out, written, writtenLength);
  return writtenLength;
}

std::uint32_t NarrowEncoding::PlatformLowerCase(std::uint32_t code) const {
  return static_cast<std::uint32_t>(std::towlower(static_cast<wint_t>(code)));
}

}  // namespace options
