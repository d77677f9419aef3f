/*
 * Makes and recognizes the names of the library's setting, lock and temporary files, and judges
 * from a file's first bytes whether it is already a debug log. IsTemporaryName accepts exactly the
 * shape TemporaryName builds: a dot, the name, a dot, a decimal process id, a dot and twelve hex
 * digits.
 */
#include "tarnel4d/own_files.h"

#include <cstdio>

namespace tarnel4d {
namespace {

constexpr std::size_t kRandomDigits = 12;

bool SameText(std::string_view one, std::string_view other, bool anyCase) {
  // Folds only ASCII A to Z; every other byte must match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (one.size() != other.size()) return false;
  for (std::size_t i = 0; i < one.size(); ++i) {
    if (anyCase ? lower(one[i]) != lower(other[i]) : one[i] != other[i]) return false;
  }
  return true;
}

bool AllOf(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

}  // namespace

std::string TemporaryName(std::string_view name, unsigned long processId, std::uint64_t random) {
  char digits[kRandomDigits + 1];
  std::snprintf(digits, sizeof digits, "%012llx",
                static_cast<unsigned long long>(random & 0xffffffffffffULL));
  return "." + std::string(name) + "." + std::to_string(processId) + "." + digits;
}

bool IsTemporaryName(std::string_view file, std::string_view name, bool anyCase) {
  const std::size_t prefix = name.size() + 2;
  const std::size_t dot = file.rfind('.');
  // For setting the prefix is 9; a name of .setting. followed directly by twelve hex digits has no
  // id and puts the last dot at 8, below 9, so it is refused.
  if (file.size() < prefix || dot < prefix || file.size() - dot - 1 != kRandomDigits ||
      !SameText(file.substr(0, prefix), "." + std::string(name) + ".", anyCase)) {
    return false;
  }
  return AllOf(file.substr(prefix, dot - prefix), "0123456789") &&
         AllOf(file.substr(dot + 1), anyCase ? "0123456789abcdefABCDEF" : "0123456789abcdef");
}

bool IsLibraryFileName(std::string_view file, bool anyCase) {
  return SameText(file, kSettingFile, anyCase) || SameText(file, kLockFile, anyCase) ||
         IsTemporaryName(file, kSettingFile, anyCase);
}

bool StartsAsDebugLog(std::string_view head) {
  // 2026-12-11T12:00:00Z [4242] FaxEnableDebug(...
  constexpr std::string_view kStamp = "dddd-dd-ddTdd:dd:ddZ [";
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (head.size() < kStamp.size()) return false;
  for (std::size_t at = 0; at < kStamp.size(); ++at) {
    if (kStamp[at] == 'd' ? !digit(head[at]) : head[at] != kStamp[at]) return false;
  }
  head.remove_prefix(kStamp.size());
  const std::size_t end = head.find_first_not_of("0123456789");
  // end != 0 demands at least one digit; npos means the digits ran to the end of head with no "]
  // Fax" after them.
  return end != 0 && end != std::string_view::npos && head.substr(end, 5) == "] Fax";
}

}  // namespace tarnel4d
