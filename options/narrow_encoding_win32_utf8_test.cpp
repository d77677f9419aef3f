// Stepping and folding in the ANSI code page UTF-8 (65001), which this program's manifest asks
// for. Characters are stepped whole and folded by the system's lower case; a character without
// one, and a byte that starts no character, keep their bytes.
#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>

#include "options/parser_test_support.h"

namespace {

using options_test::Escaped;
using options_test::TableOf;

struct Utf8Case {
  const char* text;
  const char* table;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << "[" << Escaped(c.text) << "]"; }

class Utf8CodePage : public testing::TestWithParam<Utf8Case> {
 protected:
  void SetUp() override { ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)); }
};

TEST_P(Utf8CodePage, StepsAndFoldsPerCharacter) {
  EXPECT_EQ(TableOf(GetParam().text), GetParam().table);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8CodePage,
    testing::Values(Utf8Case{"/\xC3\x84:x", "\xC3\xA4=x"},          // A-umlaut
                    Utf8Case{"/\xD0\x96:z", "\xD0\xB6=z"},          // Cyrillic ZHE
                    Utf8Case{"/\xEF\xBC\xA1:v", "\xEF\xBD\x81=v"},  // fullwidth A
                    Utf8Case{"/\xE2\x82\xAC:e", "\xE2\x82\xAC=e"},  // the euro sign has no case
                    // Bytes that start no character stand alone and keep their bytes.
                    Utf8Case{"/\xC3L:v",
                             "\xC3"
                             "l=v"},
                    Utf8Case{"/\xC0\x80\xFF:v", "\xC0\x80\xFF=v"},
                    Utf8Case{"/\xF8\x88\x80\x80\x80Q", "\xF8\x88\x80\x80\x80q="},
                    Utf8Case{"/\xED\xA0\x80:v", "\xED\xA0\x80=v"},          // a surrogate's form
                    Utf8Case{"/\xF4\x90\x80\x80:v", "\xF4\x90\x80\x80=v"},  // above U+10FFFF
                    Utf8Case{"/X\xE2\x82", "x\xE2\x82="}));                 // cut off at the end

TEST_F(Utf8CodePage, LookupsFoldAsStoredNames) {
  const CommandLineParser parser("/\xC3\xA4:1 /\xD0\x96:2", false);
  EXPECT_STREQ(parser.GetOptionValue("\xC3\x84"), "1");
  EXPECT_STREQ(parser.GetOptionValue("\xD0\xB6"), "2");
}

// Random texts of syntax characters, ASCII letters, stray high bytes and letters with another
// case: every table holds together.
TEST_F(Utf8CodePage, TablesHoldTogetherOnRandomTexts) {
  const char* const kPieces[] = {"-",
                                 "/",
                                 " ",
                                 ":",
                                 "\"",
                                 "A",
                                 "z",
                                 "\xC3\x84",
                                 "\xC3\xA4",
                                 "\xD0\x96",
                                 "\xE1\xBA\x9E",
                                 "\xE2\x84\xAA",
                                 "\xC4\xB0",
                                 "\xF0\x90\x90\x80",
                                 "\xE2\x82\xAC",
                                 "\xC3",
                                 "\x80",
                                 "\xFF"};
  std::mt19937 random(7);
  int failures = 0;
  for (int round = 0; round < 2000 && failures < 5; ++round) {
    std::string text;
    for (int i = random() % 20; i > 0; --i) text += kPieces[random() % std::size(kPieces)];
    for (const bool caseSensitive : {false, true}) {
      const std::string fault = options_test::TableFault(text, caseSensitive);
      if (!fault.empty()) {
        ++failures;
        ADD_FAILURE() << fault << " for [" << Escaped(text.c_str()) << "]";
      }
    }
  }
}

}  // namespace
