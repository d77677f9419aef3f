#pragma once

// What runs against the real library must leave behind, however many ran at once or were
// killed: a whole setting that one of them asked for, and logs of whole lines.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "tarnel4d/debug_setting.h"
#include "tests/process.h"

// The setting is whole and is one of those asked for: off, or on to one of the logs.
inline void ExpectOneOf(const std::string& home, const std::set<std::string>& logs,
                        std::string_view pathForm = "") {
  const std::string text = ReadFile(PathIn(home, "setting"));
  const auto setting = tarnel4d::DecodeSetting(text, pathForm);
  ASSERT_TRUE(setting.has_value()) << "torn setting: " << text;
  if (setting->on) {
    EXPECT_EQ(logs.count(setting->logPath), 1u) << setting->logPath;
  }
}

inline void ExpectWholeLines(const std::string& log) {
  static const std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[\d+\] Fax\w+\([^)]*\) (ok.*|app \d+|failed: .*))");
  const std::string text = ReadFile(log);
  std::size_t start = 0, lines = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    ASSERT_TRUE(std::regex_match(text.substr(start, end - start), line))
        << text.substr(start, end - start);
    ++lines;
  }
  EXPECT_EQ(start, text.size()) << "a line is cut short";
  EXPECT_GT(lines, 0u);
}
