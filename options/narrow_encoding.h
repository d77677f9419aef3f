#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace options {

// How the narrow encoding splits text into characters and folds them to lower case: the calling
// thread's current LC_CTYPE locale on POSIX, the ANSI code page on Windows. Bytes below 0x80 are
// single characters in every encoding either platform offers, and ASCII letters fold as A to Z
// do, so those take a fast path; the rest goes through per-byte tables and the platform.
//
// Folding gives one character for each character, and folding its result again changes
// nothing: a character keeps its own bytes when its lower-case form is empty, cannot be written
// back on its own, or would not be stepped as the same character where it stands.
class NarrowEncoding {
 public:
  // The encoding in effect now for the calling thread.
  static const NarrowEncoding& Current();

  // Byte length of the character that starts at p, at least 1 and at most end - p. A byte that
  // starts no valid character is one character by itself.
  std::size_t CharacterLength(const char* p, const char* end) const {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80 || !mayStartMultibyte_[byte]) return 1;
    // The commonest multibyte character of all, a two-byte UTF-8 one, without a call.
    if (utf8_ && byte >= 0xC2 && byte <= 0xDF && end - p >= 2 &&
        (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) {
      return 2;
    }
    return MultibyteLength(p, end);
  }

  // Appends the lower-case form of the characters in [begin, end) to out.
  void AppendFolded(const char* begin, const char* end, std::string& out) const;

 private:
  NarrowEncoding();  // reads the platform's current encoding; each byte is learnt when met

  static constexpr std::size_t kLongestFolded = 16;  // bytes, in every encoding either has

  // What a byte is on its own. Each byte value from 0x80 up is asked of the platform the first
  // time it is met, not all 256 up front: that costs more than scanning a typical command line.
  enum class ByteKind : unsigned char { kCharacter, kLead, kInvalid };
  void StartUnlearnt();
  void Learn(unsigned char byte) const;
  // Learns the byte at p if it is new, then steps the character that starts there.
  std::size_t MultibyteLength(const char* p, const char* end) const;

  // Folds character by character; true when a lead byte stood alone, so that what follows it
  // was folded with an eye on it.
  bool FoldEach(const char* begin, const char* end, std::string& out) const;
  // Whether the lead bytes that stood alone shortly before out[at] still do, with folded (of
  // foldedLength bytes) written at out[at] and [rest, end) after it.
  bool LoneLeadBytesStayAlone(const std::string& out, std::size_t at, const char* folded,
                              std::size_t foldedLength, const char* rest, const char* end,
                              const std::size_t* loneLeads, std::size_t loneLeadCount) const;

  std::size_t Utf8CharacterLength(const char* p, const char* end) const;
  // Writes the lower-case form of the UTF-8 character at p into out; returns its length.
  std::size_t FoldUtf8(const char* p, std::size_t length, char* out) const;
  // The lower case of a Unicode character that folding may use, or code itself.
  std::uint32_t SoundLowerCase(std::uint32_t code) const;

  // Platform part: a multibyte character of a code page that is not UTF-8 (lead and trail
  // bytes, or the C library's multibyte functions), and Unicode's lower case as the platform
  // has it.
  ByteKind PlatformByteKind(unsigned char byte) const;
  // The lower case of a byte from 0x80 up that is a character on its own, or the byte itself.
  unsigned char PlatformLowerSingleByte(unsigned char byte) const;
  std::size_t CodePageLength(const char* p, const char* end) const;
  std::size_t FoldCodePageCharacter(const char* p, std::size_t length, char* out) const;
  std::uint32_t PlatformLowerCase(std::uint32_t code) const;

  // Until it is learnt, a byte from 0x80 up counts as one that may start a multibyte character,
  // so that CharacterLength learns it before it gives 1 for it: the tables of a byte standing
  // alone are always its own.
  mutable bool mayStartMultibyte_[256];
  mutable unsigned char lowerSingleByte_[256];
  mutable bool learnt_[256] = {};
  bool utf8_ = false;  // the character set is UTF-8, decoded here rather than by the platform
  // Only UTF-8 as Unicode has it (four bytes, up to U+10FFFF, as Windows decodes it), or also
  // the longer forms the C library accepts.
  bool utf8UnicodeOnly_ = false;
  std::size_t longestCharacter_ = 1;  // bytes
  // UTF-8: recent lower-case mappings, since names repeat their characters.
  struct CachedLower {
    std::uint32_t code = 0;
    std::uint32_t lower = 0;
  };
  mutable CachedLower lowerCache_[256];
};

}  // namespace options
