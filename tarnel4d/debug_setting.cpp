/*
 * Writes and reads the settings file's text: a header line naming the format, plus the path's text
 * form when one is given, then either a "debug off" line or a "debug on" line with a counted log
 * line, then a closing "end" line. DecodeSetting consumes each piece in the order EncodeSetting
 * appends it and fails at the first mismatch, so the two must change together.
 */
#include "tarnel4d/debug_setting.h"

#include <charconv>

namespace tarnel4d {
namespace {

constexpr std::string_view kHeader = "tarnel4d setting 1";
constexpr std::string_view kOff = "debug off\n";
constexpr std::string_view kOn = "debug on\n";
constexpr std::string_view kLog = "log ";
constexpr std::string_view kEnd = "end\n";

// Strips expected from the front of text only when text begins with it; on a mismatch text is left
// untouched.
bool Consume(std::string_view& text, std::string_view expected) {
  if (text.substr(0, expected.size()) != expected) return false;
  text.remove_prefix(expected.size());
  return true;
}

std::string Header(std::string_view pathForm) {
  std::string header(kHeader);
  if (!pathForm.empty()) header.append(" ").append(pathForm);
  return header.append("\n");
}

}  // namespace

std::string EncodeSetting(const DebugSetting& setting, std::string_view pathForm) {
  std::string text = Header(pathForm);
  if (setting.on) {
    // The path is counted, not terminated, so that any byte may stand in it.
    text.append(kOn).append(kLog).append(std::to_string(setting.logPath.size())).append(" ");
    text.append(setting.logPath).append("\n");
  } else {
    text.append(kOff);
  }
  return text.append(kEnd);
}

std::optional<DebugSetting> DecodeSetting(std::string_view text, std::string_view pathForm) {
  DebugSetting setting;
  if (!Consume(text, Header(pathForm))) return std::nullopt;
  // A "log " line follows, as a decimal byte count, a space, the path's bytes and a newline: "/a"
  // is written "log 2 /a\n".
  if (Consume(text, kOn)) {
    if (!Consume(text, kLog)) return std::nullopt;
    std::size_t length = 0;
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || rest == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(rest - text.data()));
    // A zero count is refused because a setting that is on needs a path; a count beyond the
    // remaining text means the text was cut short.
    if (!Consume(text, " ") || length == 0 || length > text.size()) return std::nullopt;
    setting.on = true;
    setting.logPath = std::string(text.substr(0, length));
    text.remove_prefix(length);
    if (!Consume(text, "\n")) return std::nullopt;
  } else if (!Consume(text, kOff)) {
    return std::nullopt;
  }
  // Exactly the closing line must remain, so any trailing byte, even one extra newline, rejects
  // the whole text.
  if (text != kEnd) return std::nullopt;
  return setting;
}

}  // namespace tarnel4d
