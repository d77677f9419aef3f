#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnel4d {

// The debug setting that every process using the library follows.
struct DebugSetting {
  bool on = false;
  std::string logPath;  // absolute; only when on
};

// The settings file's text. It names its format and ends with a closing line, so that a file
// cut short or written by anything else is recognised as not a setting. pathForm names the text
// form the log path is stored in, where the platform stores it in one of its own ("utf-8" on
// Windows, whatever the process's code page); empty, the path is stored as its bytes.
std::string EncodeSetting(const DebugSetting& setting, std::string_view pathForm = "");

// The setting in text, or nothing when text is not a whole, well-formed setting whose path is
// in pathForm.
std::optional<DebugSetting> DecodeSetting(std::string_view text, std::string_view pathForm = "");

}  // namespace tarnel4d
