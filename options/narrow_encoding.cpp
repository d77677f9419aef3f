#include "options/narrow_encoding.h"

#include <algorithm>
#include <cstring>

namespace options {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the UTF-8 character at p, or 0 when p starts none: the shortest form only and
// no surrogates; with unicodeOnly, at most four bytes and U+10FFFF, else also the longer forms
// up to six bytes that the C library's decoder accepts.
std::size_t Utf8Length(const unsigned char* p, std::size_t available, bool unicodeOnly) {
  const unsigned char lead = p[0];
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= (unicodeOnly ? 0xF4 : 0xF7)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4 && unicodeOnly) high = 0x8F;
  } else if (unicodeOnly) {
    return 0;
  } else if (lead >= 0xF8 && lead <= 0xFB) {
    length = 5;
    if (lead == 0xF8) low = 0x88;
  } else if (lead == 0xFC || lead == 0xFD) {
    length = 6;
    if (lead == 0xFC) low = 0x84;
  } else {
    return 0;
  }
  if (available < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(p[i])) return 0;
  }
  return length;
}

std::uint32_t DecodeUtf8(const unsigned char* p, std::size_t length) {
  std::uint32_t code = p[0] & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (p[i] & 0x3F);
  return code;
}

// Encodes a Unicode character (what lower-case mappings give).
std::size_t EncodeUtf8(std::uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

bool IsAsciiCapital(std::uint32_t c) { return c >= 'A' && c <= 'Z'; }

// The most lead bytes that can stand alone within one character's length (glibc's longest is
// six bytes); a generous bound, as only the last longestCharacter_ - 1 bytes matter.
constexpr std::size_t kMaxLoneLeads = 16;

// The tables before any byte is learnt: ASCII as in every encoding, the rest unknown.
struct UnlearntTables {
  bool mayStartMultibyte[256] = {};
  unsigned char lowerSingleByte[256] = {};
  constexpr UnlearntTables() {
    for (int byte = 0; byte < 256; ++byte) {
      mayStartMultibyte[byte] = byte >= 0x80;
      lowerSingleByte[byte] =
          static_cast<unsigned char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
    }
  }
};
constexpr UnlearntTables kUnlearnt;

}  // namespace

void NarrowEncoding::StartUnlearnt() {
  std::memcpy(mayStartMultibyte_, kUnlearnt.mayStartMultibyte, sizeof mayStartMultibyte_);
  std::memcpy(lowerSingleByte_, kUnlearnt.lowerSingleByte, sizeof lowerSingleByte_);
}

void NarrowEncoding::Learn(unsigned char byte) const {
  const ByteKind kind = PlatformByteKind(byte);
  mayStartMultibyte_[byte] = kind == ByteKind::kLead;
  lowerSingleByte_[byte] = kind == ByteKind::kCharacter ? PlatformLowerSingleByte(byte) : byte;
  learnt_[byte] = true;
}

std::size_t NarrowEncoding::MultibyteLength(const char* p, const char* end) const {
  const auto byte = static_cast<unsigned char>(*p);
  if (!learnt_[byte]) {
    Learn(byte);
    if (!mayStartMultibyte_[byte]) return 1;
  }
  return utf8_ ? Utf8CharacterLength(p, end) : CodePageLength(p, end);
}

std::size_t NarrowEncoding::Utf8CharacterLength(const char* p, const char* end) const {
  const std::size_t length = Utf8Length(reinterpret_cast<const unsigned char*>(p),
                                        static_cast<std::size_t>(end - p), utf8UnicodeOnly_);
  return length == 0 ? 1 : length;
}

// A lower case is used only when it is a character other than NUL, other than code itself,
// encodable as UTF-8 here, and its own lower case, so that folding again changes nothing.
std::uint32_t NarrowEncoding::SoundLowerCase(std::uint32_t code) const {
  const std::uint32_t lower = PlatformLowerCase(code);
  const bool usable = lower != code && lower != 0 && lower <= 0x10FFFF &&
                      !(lower >= 0xD800 && lower <= 0xDFFF) && !IsAsciiCapital(lower) &&
                      (lower < 0x80 || PlatformLowerCase(lower) == lower);
  return usable ? lower : code;
}

std::size_t NarrowEncoding::FoldUtf8(const char* p, std::size_t length, char* out) const {
  const std::uint32_t code = DecodeUtf8(reinterpret_cast<const unsigned char*>(p), length);
  CachedLower& cached = lowerCache_[code & 0xFF];
  if (cached.code != code) cached = {code, SoundLowerCase(code)};
  if (cached.lower == code) {
    std::memcpy(out, p, length);
    return length;
  }
  // A UTF-8 character always starts with a byte that is no continuation byte, so it never joins
  // a lone lead byte before it into another character.
  return EncodeUtf8(cached.lower, out);
}

bool NarrowEncoding::LoneLeadBytesStayAlone(const std::string& out, std::size_t at,
                                            const char* folded, std::size_t foldedLength,
                                            const char* rest, const char* end,
                                            const std::size_t* loneLeads,
                                            std::size_t loneLeadCount) const {
  for (std::size_t i = 0; i < loneLeadCount; ++i) {
    const std::size_t lead = loneLeads[i];
    if (lead + longestCharacter_ <= at) continue;  // too far back to be joined
    // What the lead byte's stepping may read: up to one character's length from it.
    char window[2 * kMaxLoneLeads + kLongestFolded];
    std::size_t size = at - lead;
    std::memcpy(window, out.data() + lead, size);
    std::memcpy(window + size, folded, foldedLength);
    size += foldedLength;
    const std::size_t restTaken = std::min(static_cast<std::size_t>(end - rest), longestCharacter_);
    std::memcpy(window + size, rest, restTaken);
    size += restTaken;
    if (CodePageLength(window, window + size) != 1) return false;
  }
  return true;
}

bool NarrowEncoding::FoldEach(const char* begin, const char* end, std::string& out) const {
  // Written in place, as long as every character folds to one of the same length.
  std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(end - begin));
  // Where lead bytes stood alone, in out, latest last; only the latest few matter.
  std::size_t loneLeads[kMaxLoneLeads];
  std::size_t loneLeadCount = 0;
  bool sawLoneLead = false;
  for (const char* p = begin; p < end;) {
    const auto byte = static_cast<unsigned char>(*p);
    const std::size_t length = CharacterLength(p, end);
    if (length == 1) {
      char lower = static_cast<char>(lowerSingleByte_[byte]);
      if (loneLeadCount > 0 && lower != *p &&
          !LoneLeadBytesStayAlone(out, at, &lower, 1, p + 1, end, loneLeads, loneLeadCount)) {
        lower = *p;  // it would join a lone lead byte before it: keep its own byte
      }
      if (mayStartMultibyte_[byte] && !utf8_) {
        if (loneLeadCount == kMaxLoneLeads) {
          std::memmove(loneLeads, loneLeads + 1, (kMaxLoneLeads - 1) * sizeof loneLeads[0]);
          --loneLeadCount;
        }
        loneLeads[loneLeadCount++] = at;
        sawLoneLead = true;
      }
      out[at++] = lower;
      ++p;
      continue;
    }
    char folded[kLongestFolded];
    std::size_t foldedLength =
        utf8_ ? FoldUtf8(p, length, folded) : FoldCodePageCharacter(p, length, folded);
    if (loneLeadCount > 0 && (foldedLength != length || std::memcmp(folded, p, length) != 0) &&
        !LoneLeadBytesStayAlone(out, at, folded, foldedLength, p + length, end, loneLeads,
                                loneLeadCount)) {
      std::memcpy(folded, p, length);
      foldedLength = length;
    }
    p += length;
    if (foldedLength != length) out.resize(at + foldedLength + static_cast<std::size_t>(end - p));
    for (std::size_t i = 0; i < foldedLength; ++i) out[at++] = folded[i];
  }
  out.resize(at);
  return sawLoneLead;
}

void NarrowEncoding::AppendFolded(const char* begin, const char* end, std::string& out) const {
  const std::size_t start = out.size();
  if (!FoldEach(begin, end, out)) return;
  // Lone lead bytes: each character above was checked against them as the text then stood. In
  // an encoding where stepping a lead byte looks further than the next character, that could
  // still leave a result that folds differently once more; such a name keeps its own bytes.
  std::string again;
  FoldEach(out.data() + start, out.data() + out.size(), again);
  if (again.compare(0, std::string::npos, out, start, std::string::npos) != 0) {
    out.resize(start);
    out.append(begin, end);
  }
}

}  // namespace options
