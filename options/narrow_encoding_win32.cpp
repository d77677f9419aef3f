#include <windows.h>

#include <string>

#include "options/narrow_encoding.h"

namespace options {

NarrowEncoding::NarrowEncoding() {
  StartUnlearnt();
  // The UTF-8 code page (the system's "use Unicode UTF-8" setting, or a program's manifest)
  // has no lead bytes in IsDBCSLeadByteEx's sense: its characters are read here.
  utf8_ = GetACP() == CP_UTF8;
  utf8UnicodeOnly_ = true;
  longestCharacter_ = utf8_ ? 4 : 2;
}

NarrowEncoding::ByteKind NarrowEncoding::PlatformByteKind(unsigned char byte) const {
  const bool lead = utf8_ ? byte >= 0xC2 && byte <= 0xF4
                          : byte >= 0x80 && IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(byte));
  return lead ? ByteKind::kLead : ByteKind::kCharacter;
}

unsigned char NarrowEncoding::PlatformLowerSingleByte(unsigned char byte) const {
  if (utf8_) return byte;
  char single = static_cast<char>(byte);
  CharLowerBuffA(&single, 1);
  return static_cast<unsigned char>(single);
}

// The ANSI code page is fixed for the life of the process, so each thread keeps one encoding
// (each has its own, for what it learns of each byte and its cache of lower-case mappings).
const NarrowEncoding& NarrowEncoding::Current() {
  thread_local const NarrowEncoding encoding;
  return encoding;
}

std::size_t NarrowEncoding::CodePageLength(const char* p, const char* end) const {
  return end - p >= 2 ? 2 : 1;  // a lead byte at the very end stands alone
}

std::size_t NarrowEncoding::FoldCodePageCharacter(const char* p, std::size_t length,
                                                  char* out) const {
  out[0] = p[0];
  out[1] = p[1];
  // A pair that is no character of the code page keeps its bytes: the conversion behind
  // CharLowerBuffA would replace them with a default character.
  wchar_t wide;
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, p, static_cast<int>(length), &wide, 1) ==
      1) {
    char lowered[2] = {p[0], p[1]};
    if (CharLowerBuffA(lowered, static_cast<DWORD>(length)) == length) {
      out[0] = lowered[0];
      out[1] = lowered[1];
    }
  }
  return length;
}

// Lower case by the system's rules, on the character's UTF-16 form; a character whose lower
// case would take another number of UTF-16 units is left as it is.
std::uint32_t NarrowEncoding::PlatformLowerCase(std::uint32_t code) const {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return code;
  WCHAR units[2];
  DWORD count = 1;
  if (code < 0x10000) {
    units[0] = static_cast<WCHAR>(code);
  } else {
    units[0] = static_cast<WCHAR>(0xD800 + ((code - 0x10000) >> 10));
    units[1] = static_cast<WCHAR>(0xDC00 + ((code - 0x10000) & 0x3FF));
    count = 2;
  }
  CharLowerBuffW(units, count);
  if (count == 1) return units[0] >= 0xD800 && units[0] <= 0xDFFF ? code : units[0];
  if (units[0] < 0xD800 || units[0] > 0xDBFF || units[1] < 0xDC00 || units[1] > 0xDFFF) {
    return code;
  }
  return 0x10000 + ((static_cast<std::uint32_t>(units[0]) - 0xD800) << 10) +
         (static_cast<std::uint32_t>(units[1]) - 0xDC00);
}

}  // namespace options
