/*
 * Checks that EncodeSetting and DecodeSetting round-trip paths holding spaces, quotes, newlines or
 * 300 bytes. The path form in the header must match on both sides. Every cut-short prefix, an
 * extra trailing byte and each damaged line must be rejected.
 */
#include "tarnel4d/debug_setting.h"

#include <gtest/gtest.h>

namespace {

using tarnel4d::DebugSetting;
using tarnel4d::DecodeSetting;
using tarnel4d::EncodeSetting;

TEST(DebugSetting, RoundTripsAnyPath) {
  for (const std::string& path :
       {std::string("/tmp/fax.log"), std::string("/tmp/my logs/a\nb\"c.log"),
        std::string("/x/end\n"), std::string(300, 'p')}) {
    const auto decoded = DecodeSetting(EncodeSetting(DebugSetting{true, path}));
    ASSERT_TRUE(decoded.has_value()) << path;
    EXPECT_TRUE(decoded->on);
    EXPECT_EQ(decoded->logPath, path);
  }
  const auto off = DecodeSetting(EncodeSetting(DebugSetting{}));
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->on);
}

TEST(DebugSetting, NamesTheFormItsPathIsIn) {
  const DebugSetting on{true, "C:\\Users\\\xd0\x94\\fax.log"};
  const std::string inUtf8 = EncodeSetting(on, "utf-8");
  EXPECT_EQ(inUtf8.substr(0, inUtf8.find('\n')), "tarnel4d setting 1 utf-8");
  ASSERT_TRUE(DecodeSetting(inUtf8, "utf-8").has_value());
  EXPECT_EQ(DecodeSetting(inUtf8, "utf-8")->logPath, on.logPath);
  // A path stored in one form is never read as another.
  EXPECT_FALSE(DecodeSetting(inUtf8).has_value());
  // Written without a form, the header lacks " utf-8", so decoding with that form already fails at
  // the header.
  EXPECT_FALSE(DecodeSetting(EncodeSetting(on), "utf-8").has_value());
}

TEST(DebugSetting, AnythingShortOfAWholeSettingIsRejected) {
  for (const DebugSetting& setting : {DebugSetting{true, "/tmp/fax.log"}, DebugSetting{}}) {
    const std::string whole = EncodeSetting(setting);
    // Every proper prefix must fail, from the empty text up to the one missing only the closing
    // line's final newline.
    for (std::size_t length = 0; length < whole.size(); ++length) {
      EXPECT_FALSE(DecodeSetting(whole.substr(0, length)).has_value()) << length;
    }
    EXPECT_FALSE(DecodeSetting(whole + "\n").has_value());
  }
  // In order: an unknown format number, "on" with no log line, a zero count, a count that is not a
  // number, and a count of 99 longer than the rest of the text.
  for (const char* damaged :
       {"tarnel4d setting 2\ndebug off\nend\n", "tarnel4d setting 1\ndebug on\nend\n",
        "tarnel4d setting 1\ndebug on\nlog 0 \nend\n",
        "tarnel4d setting 1\ndebug on\nlog x /a\nend\n",
        "tarnel4d setting 1\ndebug on\nlog 99 /a\nend\n"}) {
    EXPECT_FALSE(DecodeSetting(damaged).has_value()) << damaged;
  }
}

}  // namespace
