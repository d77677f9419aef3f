#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace options {

// How the narrow encoding splits text into characters and folds them to lower case: the calling
// thread's current LC_CTYPE locale on POSIX, the ANSI code page on Windows, asked of the
// platform character by character. Bytes below 0x80 are single characters in every encoding
// either platform offers, and ASCII letters fold as A to Z do.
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
    return static_cast<unsigned char>(*p) < 0x80 ? 1 : MultibyteLength(p, end);
  }

  // Appends the lower-case form of the characters in [begin, end) to out.
  void AppendFolded(const char* begin, const char* end, std::string& out) const;

 private:
  // The most bytes stepping reads from where a character starts, in every encoding either has.
  static constexpr std::size_t kLongestCharacter = 16;

  // Folds character by character; true when a lead byte stood alone, so that what follows it
  // was folded with an eye on it.
  bool FoldEach(const char* begin, const char* end, std::string& out) const;
  // Whether the lead bytes that stood alone before out[at] (at the offsets in loneLeads) still
  // do now that out ends in a folded character and [rest, end) comes after it.
  bool LoneLeadsStayAlone(const std::string& out, std::size_t at, const char* rest, const char* end,
                          const std::vector<std::size_t>& loneLeads) const;

  // Platform part.
  std::size_t MultibyteLength(const char* p, const char* end) const;
  // Whether a byte from 0x80 up starts a longer character, when one follows it.
  bool IsLeadByte(unsigned char byte) const;
  // Steps the character at p, which is not a single ASCII byte, and writes its lower-case form
  // into out (room for kLongestCharacter bytes); returns the character's length and sets
  // lowerLength to its lower-case form's.
  std::size_t StepAndLower(const char* p, const char* end, char* out,
                           std::size_t& lowerLength) const;
};

}  // namespace options
