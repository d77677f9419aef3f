#include "options/narrow_encoding.h"

#include <algorithm>
#include <cstring>

namespace options {

bool NarrowEncoding::LoneLeadsStayAlone(const std::string& out, std::size_t at, const char* rest,
                                        const char* end,
                                        const std::vector<std::size_t>& loneLeads) const {
  for (auto lead = loneLeads.rbegin(); lead != loneLeads.rend(); ++lead) {
    if (*lead + kLongestCharacter <= at) break;  // too far back for stepping to reach here
    // What stepping from the lead byte may read: the text from it on, up to its reach.
    char window[3 * kLongestCharacter];
    std::size_t size = out.size() - *lead;
    std::memcpy(window, out.data() + *lead, size);
    const std::size_t restTaken = std::min<std::size_t>(end - rest, kLongestCharacter);
    std::memcpy(window + size, rest, restTaken);
    size += restTaken;
    if (CharacterLength(window, window + size) != 1) return false;
  }
  return true;
}

bool NarrowEncoding::FoldEach(const char* begin, const char* end, std::string& out) const {
  std::vector<std::size_t> loneLeads;  // where, in out, lead bytes stood alone
  for (const char* p = begin; p < end;) {
    const auto byte = static_cast<unsigned char>(*p);
    const std::size_t at = out.size();
    std::size_t length = 1;
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
    } else {
      char lower[kLongestCharacter];
      std::size_t lowerLength;
      length = StepAndLower(p, end, lower, lowerLength);
      out.append(lower, lowerLength);
    }
    p += length;
    // A folded character that would join a lead byte standing alone before it into another
    // character keeps its own bytes.
    if (!loneLeads.empty() && out.compare(at, std::string::npos, p - length, length) != 0 &&
        !LoneLeadsStayAlone(out, at, p, end, loneLeads)) {
      out.replace(at, std::string::npos, p - length, length);
    }
    if (length == 1 && byte >= 0x80 && IsLeadByte(byte)) loneLeads.push_back(at);
  }
  return !loneLeads.empty();
}

void NarrowEncoding::AppendFolded(const char* begin, const char* end, std::string& out) const {
  const std::size_t start = out.size();
  if (!FoldEach(begin, end, out)) return;
  // Each character above was checked against the lone lead bytes as the text then stood. In an
  // encoding where stepping a lead byte looks further than the next character, that could still
  // leave a result that folds differently once more; such a name keeps its own bytes.
  std::string again;
  FoldEach(out.data() + start, out.data() + out.size(), again);
  if (out.compare(start, std::string::npos, again) != 0) {
    out.resize(start);
    out.append(begin, end);
  }
}

}  // namespace options
