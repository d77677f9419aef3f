#pragma once

// The library's debug log as the tests read it: whole lines, each the time in UTC, the process
// id, then the call with its arguments and its result.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

// Each line's call and result, after checking every line's form and that the last one is whole.
inline std::vector<std::string> CallsInLog(const std::string& text) {
  static const std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[\d+\] (Fax\w+\(.*\) (ok.*|app \d+|failed: .*)))");
  std::vector<std::string> calls;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::smatch match;
    const std::string whole = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(whole, match, line)) << whole;
    calls.push_back(match[1]);
  }
  EXPECT_EQ(start, text.size()) << "a line is cut short";
  return calls;
}
