#include <windows.h>

#include <cstring>

#include "options/narrow_encoding.h"

namespace options {
namespace {

// The UTF-8 code page (the system's "use Unicode UTF-8" setting, or a program's manifest) has
// no lead bytes in IsDBCSLeadByteEx's sense: its characters are read through the conversions.
bool IsUtf8() { return GetACP() == CP_UTF8; }

// Whether [p, p + length) is characters of the code page, all of them valid.
bool Converts(UINT codePage, const char* p, std::size_t length) {
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, p, static_cast<int>(length), nullptr,
                             0) > 0;
}

// Writes the lower case of the UTF-8 character [p, p + length) into out, by the system's rules
// on its UTF-16 form; returns its length. A character without a lower case that folding may use
// (the same, NUL, an ASCII capital, one whose own lower case differs, or one that UTF-8 cannot
// write) keeps the bytes that out already holds.
std::size_t Utf8LowerOf(const char* p, std::size_t length, char* out) {
  WCHAR units[2];
  const int count =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, p, static_cast<int>(length), units, 2);
  if (count <= 0) return length;
  WCHAR lower[2] = {units[0], units[1]};
  CharLowerBuffW(lower, static_cast<DWORD>(count));
  WCHAR again[2] = {lower[0], lower[1]};
  CharLowerBuffW(again, static_cast<DWORD>(count));
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(WCHAR);
  if (std::memcmp(lower, units, bytes) == 0 || std::memcmp(again, lower, bytes) != 0 ||
      lower[0] == 0 || (count == 1 && lower[0] >= 'A' && lower[0] <= 'Z')) {
    return length;
  }
  char written[8];
  const int writtenLength = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lower, count,
                                                written, sizeof written, nullptr, nullptr);
  if (writtenLength <= 0) return length;
  std::memcpy(out, written, static_cast<std::size_t>(writtenLength));
  return static_cast<std::size_t>(writtenLength);
}

}  // namespace

// The ANSI code page is fixed for the life of the process: one encoding object serves it.
const NarrowEncoding& NarrowEncoding::Current() {
  static const NarrowEncoding encoding;
  return encoding;
}

std::size_t NarrowEncoding::MultibyteLength(const char* p, const char* end) const {
  const std::size_t available = static_cast<std::size_t>(end - p);
  if (!IsUtf8())
    return IsLeadByte(*p) && available >= 2 ? 2 : 1;  // a lead byte at the end stands alone
  // The shortest run of bytes that is one valid character.
  for (std::size_t length = 2; length <= 4 && length <= available; ++length) {
    if (Converts(CP_UTF8, p, length)) return length;
  }
  return 1;
}

bool NarrowEncoding::IsLeadByte(unsigned char byte) const {
  return IsUtf8() ? byte >= 0xC2 && byte <= 0xF4 : IsDBCSLeadByteEx(CP_ACP, byte) != FALSE;
}

std::size_t NarrowEncoding::StepAndLower(const char* p, const char* end, char* out,
                                         std::size_t& lowerLength) const {
  const std::size_t length = MultibyteLength(p, end);
  std::memcpy(out, p, length);  // the character as it stands, unless it has a lower case
  lowerLength = length;
  if (IsUtf8()) {
    lowerLength = Utf8LowerOf(p, length, out);
    return length;
  }
  // A byte or pair that is no character of the code page (a lead byte alone, say) keeps its
  // bytes: the conversion behind CharLowerBuffA would replace them with a default character.
  if (!Converts(CP_ACP, p, length)) return length;
  char lowered[2];
  std::memcpy(lowered, p, length);
  if (CharLowerBuffA(lowered, static_cast<DWORD>(length)) == length) {
    std::memcpy(out, lowered, length);
  }
  return length;
}

}  // namespace options
