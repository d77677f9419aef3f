#pragma once

// What runs against the real library must leave behind, however many ran at once or were
// killed: a whole setting that one of them asked for, and logs of whole lines.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "tarnel4d/debug_setting.h"
#include "tests/log_lines.h"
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
  EXPECT_GT(CallsInLog(ReadFile(log)).size(), 0u);
}
