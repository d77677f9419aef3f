/*
 * Tests CommandLineParser with gtest. Two parameterized tables of worked examples compare the
 * parsed table, written as text by TableOf, with expected strings; expected tables list each
 * stored name and value in name order, joined by "; ". One table puts a program path before each
 * text and the other passes texts whole. The remaining tests check lookups, null and empty input,
 * repeated Parse calls, buffer ownership and large or colliding tables.
 */
#include "options/command_line_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "options/parser_test_support.h"

namespace {

using options_test::Escaped;
using options_test::InspectableParser;
using options_test::TableOf;

struct ParseCase {
  const char* text;
  const char* table;
};

// Lets gtest name a failing case by its escaped text; it is found by argument-dependent lookup
// because it shares ParseCase's namespace.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << "[" << Escaped(c.text) << "]"; }

class WorkedExample : public testing::TestWithParam<ParseCase> {};

TEST_P(WorkedExample, AfterTheProgramPath) {
  // The path holds no - or /, so it adds no option; "/L:c:\x.log" then yields name L, folded to l,
  // and a value running to the next space.
  const std::string text = std::string("C:\\Tools\\tool.exe ") + GetParam().text;
  EXPECT_EQ(TableOf(text.c_str()), GetParam().table);
}

// A space ends a name, so "-l c:\x.log" gives l with no value; an unquoted value ends at a space,
// so /L:a"b c" keeps a"b and leaves c" without a marker; "/ x" and "/" give empty names, which are
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkedExample,
    testing::Values(
        ParseCase{R"(/L:c:\x.log)", R"(l=c:\x.log)"}, ParseCase{R"(-l c:\x.log)", "l="},
        ParseCase{R"(/L c:\x.log)", "l="},
        ParseCase{R"(/L:"c:\my logs\x.log" /debug)", R"(debug=; l=c:\my logs\x.log)"},
        ParseCase{R"(/L:"abc /debug)", "l=abc /debug"}, ParseCase{R"(/L:"" /debug)", "debug=; l="},
        ParseCase{R"(/L:a"b c")", R"(l=a"b)"},
        ParseCase{R"(/L:"c:\x.log"x /debug)", R"(debug=; l=c:\x.log)"}, ParseCase{"/L:", "l="},
        ParseCase{"/L: x", "l="}, ParseCase{"/L::x", "l=:x"}, ParseCase{"/L:a /L:b", "l=a"},
        ParseCase{"/l /L:x", "l="}, ParseCase{"/HELP", "help="}, ParseCase{"/?", "?="},
        ParseCase{R"(/debug /L:c:\x.log)", R"(debug=; l=c:\x.log)"},
        ParseCase{R"(/L:c:\x.log extra-word)", R"(l=c:\x.log; word=)"}, ParseCase{"x-y:z", "y=z"},
        ParseCase{"/:x /L:y", "l=y"}, ParseCase{R"(/:"a b" /L:y)", "l=y"}, ParseCase{"/ x", ""},
        ParseCase{"/", ""}, ParseCase{"", ""}));

class Consequence : public testing::TestWithParam<ParseCase> {};

TEST_P(Consequence, OfTheScanningRules) { EXPECT_EQ(TableOf(GetParam().text), GetParam().table); }

// A tab does not end a name, so "/debug\t/L:x" stores the single name debug\t/l with value x; in
// "/A /a:1 -A:2" the first occurrence wins and its missing value stays empty.
INSTANTIATE_TEST_SUITE_P(
    Table, Consequence,
    testing::Values(
        // The two whole command lines: a marker in the program path starts an option.
        ParseCase{R"("C:\a-b\tool.exe" /?)", R"(?=; b\tool.exe"=)"},
        ParseCase{R"("C:\Tools-L 1\tool.exe" /L:c:\x.log)", "l="},
        ParseCase{"/debug\t/L:x", "debug\t/l=x"},  // a tab is an ordinary character
        ParseCase{"/a/b", "a/b="}, ParseCase{"//x", "/x="},
        ParseCase{R"(/L:"a"junk-more /x)", "l=a; more=; x="},
        ParseCase{R"(/L:"a"junk /x)", "l=a; x="}, ParseCase{"/L:a:b", "l=a:b"},
        ParseCase{R"(/L:c:\a-b.log)", R"(l=c:\a-b.log)"},
        ParseCase{R"(/L:C:\X.LOG)", R"(l=C:\X.LOG)"}, ParseCase{"/x -", "x="},
        ParseCase{"/x /", "x="}, ParseCase{"/x:", "x="}, ParseCase{R"(/x:")", "x="},
        ParseCase{"/A /a:1 -A:2", "a="}, ParseCase{"/Debug -DEBUG:v /debug:w", "debug="},
        ParseCase{"no markers at all", ""}, ParseCase{"", ""}));

TEST(CommandLineParser, NullTextGivesAnEmptyTable) {
  EXPECT_EQ(TableOf(nullptr), "");
  EXPECT_FALSE(InspectableParser(nullptr, false).HasOption("l"));
}

TEST(CommandLineParser, QueriesFoldLikeStoredNames) {
  for (const char* text : {"/HELP", "-Help", "/help"}) {
    const CommandLineParser parser(text, false);
    for (const char* query : {"help", "HELP", "Help"}) {
      EXPECT_TRUE(parser.HasOption(query)) << text << " asked " << query;
    }
    // A lookup matches the whole folded name, never a prefix.
    EXPECT_FALSE(parser.HasOption("hel"));
  }
}

TEST(CommandLineParser, ValueIsNullWhenAbsentAndEmptyWithoutValue) {
  const CommandLineParser parser("/debug /L:C:\\X.LOG", false);
  EXPECT_EQ(parser.GetOptionValue("absent"), nullptr);
  ASSERT_NE(parser.GetOptionValue("debug"), nullptr);
  EXPECT_STREQ(parser.GetOptionValue("debug"), "");
  EXPECT_STREQ(parser.GetOptionValue("L"), "C:\\X.LOG");
}

TEST(CommandLineParser, MissingOrEmptyNameIsNeverPresent) {
  // Each of "/:", "/:x", "-" and the final "/" scans to an empty name, so the table stays empty.
  const CommandLineParser parser("/: /:x - /", false);
  EXPECT_FALSE(parser.HasOption(nullptr));
  EXPECT_FALSE(parser.HasOption(""));
  EXPECT_EQ(parser.GetOptionValue(nullptr), nullptr);
}

TEST(CommandLineParser, ParseReplacesTheTableAndNullKeepsIt) {
  InspectableParser parser("/a:1 /b", false);
  parser.Parse("/c:3");
  EXPECT_EQ(parser.Table(), "c=3");
  parser.Parse(nullptr);
  EXPECT_EQ(parser.Table(), "c=3");
  // An empty text still swaps in a freshly filled table, which empties it, unlike nullptr.
  parser.Parse("");
  EXPECT_EQ(parser.Table(), "");
}

TEST(CommandLineParser, TextsAreCopiesOfTheCallersBuffer) {
  std::string text = "/L:c:\\x.log";
  const CommandLineParser parser(text.c_str(), false);
  // The parser stores its own copies of values, so overwriting the caller's string afterwards
  // leaves them intact.
  text.assign(text.size(), 'z');
  EXPECT_STREQ(parser.GetOptionValue("l"), "c:\\x.log");
}

// A value of the table, given back to Parse, is read before the table is emptied. Its first
// name lies a few bytes after where the new table's first name goes, so a scan of the table's
// own text would copy overlapping bytes (which the ASan build reports).
TEST(CommandLineParser, ParseOfTheTablesOwnTextActsOnACopy) {
  for (const bool caseSensitive : {false, true}) {
    InspectableParser parser(R"(/L:"/Abcdefghijkl:1 -b /c:d" /x)", caseSensitive);
    const std::string copy = parser.GetOptionValue(caseSensitive ? "L" : "l");
    // The argument points into the table's own value; Parse scans it into a separate map before
    // the swap, so the old value stays alive during the scan.
    parser.Parse(parser.GetOptionValue(caseSensitive ? "L" : "l"));
    EXPECT_EQ(parser.Table(), TableOf(copy.c_str(), caseSensitive));
    EXPECT_EQ(parser.Table(),
              caseSensitive ? "Abcdefghijkl=1; b=; c=d" : "abcdefghijkl=1; b=; c=d");
  }
}

TEST(CommandLineParser, CaseSensitiveKeepsNamesAsGiven) {
  const InspectableParser parser("/L:x", true);
  EXPECT_TRUE(parser.HasOption("L"));
  EXPECT_FALSE(parser.HasOption("l"));
  EXPECT_EQ(parser.Table(), "L=x");
}

TEST(CommandLineParser, ManyOptionsAreAllKeptWithTheirFirstValues) {
  std::string text;
  // Writing the name in lower case first and in upper case later checks that folding merges them
  // and that try_emplace keeps each first value.
  for (int i = 0; i < 5000; ++i) text += " /o" + std::to_string(i) + ":" + std::to_string(i);
  for (int i = 0; i < 5000; ++i) text += " /O" + std::to_string(i) + ":later";
  const CommandLineParser parser(text.c_str(), false);
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "O" + std::to_string(i);
    ASSERT_STREQ(parser.GetOptionValue(name.c_str()), std::to_string(i).c_str());
  }
}

// Names of one length and much alike (ryvhl, wauhr and grwey shared one hash in an earlier
// index of the table) are kept apart, each with its own first value.
TEST(CommandLineParser, NamesWithOneHashAreKeptApart) {
  // Both orders give the same table, so the first occurrence wins regardless of which name comes
  // first.
  for (const char* text : {"/ryvhl:a /wauhr:b /ryvhl:c /wauhr:d", "/wauhr:b /ryvhl:a"}) {
    const InspectableParser parser(text, false);
    EXPECT_EQ(parser.Table(), "ryvhl=a; wauhr=b") << text;
    EXPECT_STREQ(parser.GetOptionValue("ryvhl"), "a") << text;
    EXPECT_STREQ(parser.GetOptionValue("wauhr"), "b") << text;
    EXPECT_FALSE(parser.HasOption("grwey")) << text;
  }
}

}  // namespace
