// What only the POSIX tool does: it forms its command line from an argument vector.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/tool_run.h"

namespace {

using namespace tool_run;

struct ToolCaseOfGnu {
  std::string argument;
  std::string out;
};

void PrintTo(const ToolCaseOfGnu& c, std::ostream* os) { *os << c.argument; }

// The GNU spellings a Linux user tries first: --help and -h print the usage as /? does,
// --version the banner alone; none of them asks anything of the library.
class GnuSpelling : public ToolRun, public testing::WithParamInterface<ToolCaseOfGnu> {};

TEST_P(GnuSpelling, AsksNothingOfTheLibrary) {
  const Outcome outcome = RunTool({GetParam().argument});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, GetParam().out);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(RecordedCalls(), "");
}

INSTANTIATE_TEST_SUITE_P(Linux, GnuSpelling,
                         testing::Values(ToolCaseOfGnu{"--help", kUsage},
                                         ToolCaseOfGnu{"-h", kUsage},
                                         ToolCaseOfGnu{"--version", kBanner},
                                         ToolCaseOfGnu{"--HELP", kUsage}));

// With the real library: the setting in force is what it was after each of them.
TEST(GnuSpellingWithTheLibrary, LeavesTheSettingAsItWas) {
  const TemporaryDirectory directory;
  const std::string home = directory.path() + "/state";
  const auto run = [&home](const std::string& argument) {
    return RunProcess(LaunchOfTool(KESTROVANE, {argument}, {"TARNEL4D_HOME=" + home, "LC_ALL=C"}));
  };
  ASSERT_EQ(run("/L:" + directory.path() + "/fax.log").status, 0);
  const std::string setting = ReadFile(home + "/setting");
  const std::string log = ReadFile(directory.path() + "/fax.log");
  for (const char* argument : {"--help", "-h", "--version"}) {
    EXPECT_EQ(run(argument).status, 0) << argument;
    EXPECT_EQ(ReadFile(home + "/setting"), setting) << argument;
    EXPECT_EQ(ReadFile(directory.path() + "/fax.log"), log) << argument;
  }
}

TEST_F(ToolRun, ValueWithSpacesInOneArgumentIsOneValue) {
  const Outcome outcome = RunTool({"/L:/tmp/my logs/fax.log", "-x:a b"});
  EXPECT_EQ(outcome.out, kBanner + "Enabled debugging to: /tmp/my logs/fax.log");
  EXPECT_EQ(RecordedCalls(), Calls("1, \"/tmp/my logs/fax.log\""));
}

TEST_F(ToolRun, ArgumentsWithoutTheOptionFormGoAsTheyAre) {
  // "-l x" holds a space before any colon: -l with no value, then the word x.
  const Outcome outcome = RunTool({"-l x:/y z"});
  EXPECT_EQ(outcome.out, kBanner + "Enabled debugging to: ");
  EXPECT_EQ(RecordedCalls(), Calls("1, \"\""));
}

// Each argument means what it says, whatever comes before or after it: the calls the library
// receives for argument vectors.
struct VectorCase {
  std::vector<std::string> arguments;
  std::string calls;
};

void PrintTo(const VectorCase& c, std::ostream* os) {
  for (const std::string& argument : c.arguments) *os << "[" << argument << "] ";
}

class ArgumentVector : public ToolRun, public testing::WithParamInterface<VectorCase> {};

TEST_P(ArgumentVector, EachArgumentAsTyped) {
  const Outcome outcome = RunTool(GetParam().arguments);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(RecordedCalls(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ArgumentVector,
    testing::Values(VectorCase{{"/L:/tmp/my logs/fax.log"}, Calls("1, \"/tmp/my logs/fax.log\"")},
                    VectorCase{{"/L:\"/tmp/my logs/fax.log\""},
                               Calls("1, \"/tmp/my logs/fax.log\"")},
                    VectorCase{{"/x:\"", "/L:/tmp/my logs.log"}, Calls("1, \"/tmp/my logs.log\"")},
                    VectorCase{{"/L:\"abc", "/debug"}, Calls("1, \"abc\"")},
                    VectorCase{{"/x:\"a", "/L:y"}, Calls("1, \"y\"")},
                    VectorCase{{"word -x:\"a b", "/L:y"}, Calls("1, \"y\"")},
                    VectorCase{{"/L:\"a\"b-x:\"c", "/debug"}, Calls("1, \"a\"")},
                    VectorCase{{"/x:\"a b\"", "/L:y"}, Calls("1, \"y\"")},
                    VectorCase{{"/L:\"\"", "/debug"}, Calls("1, \"\"")},
                    VectorCase{{"/L:a\"b", "/debug"}, Calls("1, \"a\"b\"")},
                    VectorCase{{"-l", "c:\\x.log"}, Calls("1, \"\"")},
                    VectorCase{{"", "/L:x", ""}, Calls("1, \"x\"")},
                    VectorCase{{"/L:", "", "/L:x"}, Calls("1, \"\"")},
                    VectorCase{{"/L", "/debug"}, Calls("1, \"\"")},
                    VectorCase{{"/", "/L:y"}, Calls("1, \"y\"")},
                    VectorCase{{"/debug:\"", "x y"}, Calls("1, null")}));

// A value holding spaces and a double quote that does not enclose it has no way to be written,
// nor has an argument whose last character would take in the space after it: the run is refused
// before anything is asked of the library.
const std::string kSpacesAndQuote =
    "its value holds both spaces and a double quote, which the command line cannot carry";
const std::string kPartOfACharacter =
    "it ends in part of a character, which would take in what follows it";

struct RefusedCase {
  std::vector<std::string> arguments;
  std::string shown;  // the refused argument, as the line shows it
  std::string why = kSpacesAndQuote;
  std::string locale = "C";
};

// Test names stay ASCII: other bytes as \xNN.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  static const char kHex[] = "0123456789abcdef";
  for (const char ch : c.shown) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      *os << ch;
    } else {
      *os << "\\x" << kHex[byte >> 4] << kHex[byte & 15];
    }
  }
}

class RefusedArgument : public ToolRun, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedArgument, NamesItAndExitsWithTwo) {
  environment_ = {"LOCPATH=" TEST_LOCPATH, "LC_ALL=" + GetParam().locale};
  const Outcome outcome = RunTool(GetParam().arguments);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "Kestrovane: the argument " + GetParam().shown +
                             " cannot be passed on: " + GetParam().why + "\n");
  EXPECT_FALSE(FileExists(calls_)) << RecordedCalls();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedArgument,
    testing::Values(
        RefusedCase{{"/L:/tmp/notes\"v2 final.txt"}, "/L:/tmp/notes\"v2 final.txt"},
        RefusedCase{{"/debug", "/L:\"my logs/fax.log"}, "/L:\"my logs/fax.log"},
        RefusedCase{{"/L:\"a b\"c"}, "/L:\"a b\"c"},
        RefusedCase{{"/L:\"a\" -x:\"b"}, "/L:\"a\" -x:\"b"},
        RefusedCase{{"/L:x", "-X:a\" b"}, "-X:a\" b"},
        RefusedCase{{"/L:x", "/L:a\"\n\x1b b"}, "/L:a\"\\x0a\\x1b b"},
        // In ISO 6937 "\xc2 " is an acute accent: the space would not end the value. The
        // accent, no character by itself, shows as its byte.
        RefusedCase{{"/x:a\xc2", "/L:y"}, "/x:a\\xc2", kPartOfACharacter, "en_US.ISO_6937"},
        RefusedCase{{"/L:y\xc2", "", "/debug"}, "/L:y\\xc2", kPartOfACharacter, "en_US.ISO_6937"},
        // Control characters of the character set, and bytes that start no character in it.
        RefusedCase{{"/L:\"a b\"\x9b"}, "/L:\"a b\"\\x9b", kSpacesAndQuote, "de_DE.ISO-8859-1"},
        RefusedCase{{"/L:\"a b\"\xc2\x9b\xff\xc3\xa9"},
                    "/L:\"a b\"\\xc2\\x9b\\xff\xc3\xa9",
                    kSpacesAndQuote,
                    "C.UTF-8"}));

// At a terminal the closing line ends with a line break, so that the prompt starts on a line of
// its own; through a pipe its bytes stay as they are (every other test).
TEST_F(ToolRun, ClosingLineEndsAtATerminal) {
  if (!FileExists("/usr/bin/script")) GTEST_SKIP() << "script is not installed";
  Launch launch = LaunchOfTool(
      "/usr/bin/script", {"-qec", std::string(RECORDING_KESTROVANE) + " /debug", "/dev/null"},
      {"LD_LIBRARY_PATH=" RECORDING_LIBRARY_DIR, "RECORDING_TARNEL4D_LOG=" + calls_, "LC_ALL=C"},
      "script");
  EXPECT_EQ(RunProcess(launch).out, "Kestrovane V 1.0\r\nEnabled debugging to: (null)\r\n");
}

// The program path is no argument: its marker starts no option.
TEST_F(ToolRun, ProgramPathIsNotScanned) {
  const Outcome outcome = RunTool({"/L:c:\\x.log"}, "C:\\Tools-L 1\\tool.exe");
  EXPECT_EQ(outcome.out, kBanner + "Enabled debugging to: c:\\x.log");
  EXPECT_EQ(RecordedCalls(), Calls("1, \"c:\\x.log\""));
}

// The usage is printed whatever else is given, even an argument the command line cannot carry.
TEST_F(ToolRun, UsageWhateverElseIsGiven) {
  const Outcome outcome = RunTool({"/?", "-X:a\" b"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, kUsage);
  EXPECT_FALSE(FileExists(calls_)) << RecordedCalls();
}

TEST_F(ToolRun, QuoteInsideProgramPathDoesNotEndItEarly) {
  const Outcome outcome = RunTool({}, "/opt/odd\"-L path/kestrovane");
  EXPECT_EQ(outcome.out, kBanner + "Disabled debugging");
  EXPECT_EQ(RecordedCalls(), kOffCalls);
}

TEST_F(ToolRun, FailureLineInWords) {
  const Outcome outcome = RunTool({"/L:/nope/fax.log"}, "kestrovane", "FaxEnableDebug=2");
  EXPECT_EQ(outcome.err,
            "Kestrovane: could not enable debugging to /nope/fax.log: No such file or directory\n");
  EXPECT_EQ(outcome.status, 1);
}

// The language of messages is read from the environment only for a failure; it still counts.
TEST_F(ToolRun, FailureLineInTheUsersLanguage) {
  environment_ = {"LOCPATH=" TEST_LOCPATH, "LC_ALL=", "LC_MESSAGES=", "LANG=de_DE.ISO-8859-1"};
  const Outcome outcome = RunTool({"/L:/nope/fax.log"}, "kestrovane", "FaxEnableDebug=2");
  EXPECT_EQ(outcome.err,
            "Kestrovane: could not enable debugging to /nope/fax.log: Datei oder Verzeichnis nicht "
            "gefunden\n");
  EXPECT_EQ(outcome.status, 1);
}

// At start the tool takes only the character set from the environment, which scanning and
// folding need; the language of messages only when it is about to report a failure.
struct LocaleReadsCase {
  std::vector<std::string> arguments;
  std::string fail;
  std::string categories;  // those taken from the environment, in order
};

void PrintTo(const LocaleReadsCase& c, std::ostream* os) { *os << c.fail; }

class LocaleReads : public ToolRun, public testing::WithParamInterface<LocaleReadsCase> {};

TEST_P(LocaleReads, OnlyWhatTheRunNeeds) {
  const std::string reads = PathIn(directory_, "locale-reads");
  environment_ = {"LD_PRELOAD=" LOCALE_READS, "LOCALE_READS_LOG=" + reads,
                  "ASAN_OPTIONS=verify_asan_link_order=0"};
  RunTool(GetParam().arguments, "kestrovane", GetParam().fail);
  EXPECT_EQ(ReadFile(reads), GetParam().categories);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LocaleReads,
    testing::Values(LocaleReadsCase{{"/?"}, "", "LC_CTYPE\n"},
                    LocaleReadsCase{{"/L:x"}, "", "LC_CTYPE\n"},
                    LocaleReadsCase{{"/L:x"}, "FaxEnableDebug=2", "LC_CTYPE\nLC_MESSAGES\n"}));

TEST_F(ToolRun, ClosedOutputInWords) {
  standardOutputClosed_ = true;
  EXPECT_EQ(RunTool({}).err, "Kestrovane: could not write to standard output: Broken pipe\n");
}

// On Windows the import table does the same (checked on the image): Wine, unlike Windows,
// starts a program whose DLL lacks an imported call, so this runs on POSIX only.
TEST_F(ToolRun, LibraryWithoutACallStopsTheToolBeforeItPrints) {
  const Outcome outcome = RunTool({"/L:c:\\fax.log"}, "kestrovane", "", kWithIncomplete);
  EXPECT_NE(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("FaxEnableDebug"), std::string::npos) << outcome.err;
  EXPECT_FALSE(FileExists(calls_));
}

}  // namespace

namespace {

using namespace tool_run;

// Odd input through the real tool, in real locales.
class OddInput : public ToolRun {
 protected:
  Outcome RunIn(const char* locale, const std::vector<std::string>& arguments) {
    environment_ = {"LOCPATH=" TEST_LOCPATH, std::string("LC_ALL=") + locale};
    return RunTool(arguments);
  }
};

TEST_F(OddInput, MoreThanAMebibyteOfArguments) {
  std::vector<std::string> arguments;
  std::size_t bytes = 0;
  for (int i = 0; bytes < (1u << 20) + 4096; ++i) {
    arguments.push_back("/option-" + std::to_string(i) + ":" + std::string(48, 'v'));
    bytes += arguments.back().size() + 1;
  }
  arguments.push_back("/L:last");
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = RunIn("C.UTF-8", arguments);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.out, kBanner + "Enabled debugging to: last");
  EXPECT_LT(took, std::chrono::seconds(2)) << arguments.size() << " arguments";
}

struct OddCase {
  const char* locale;
  std::vector<std::string> arguments;
  std::string calls;
};

void PrintTo(const OddCase& c, std::ostream* os) { *os << c.locale; }

class OddInputCase : public OddInput, public testing::WithParamInterface<OddCase> {};

TEST_P(OddInputCase, GivesTheAnswerTheRulesGive) {
  const Outcome outcome = RunIn(GetParam().locale, GetParam().arguments);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(RecordedCalls(), GetParam().calls);
}

std::string EveryByteButSpace() {
  std::string bytes;
  for (int b = 1; b < 256; ++b) {
    if (b != ' ') bytes += static_cast<char>(b);
  }
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OddInputCase,
    testing::Values(
        OddCase{"C.UTF-8", {"/L:\xff\xfe\xc3"}, Calls("1, \"\xff\xfe\xc3\"")},
        OddCase{"C.UTF-8", {"/\xc3L:x"}, kOffCalls},  // a lone lead byte, then the letter L
        OddCase{"zh_CN.GBK", {"/L:x\x81"}, Calls("1, \"x\x81\"")},  // lead byte last
        OddCase{"zh_CN.GBK", {"/\x81", "/L:y"}, Calls("1, \"y\"")},
        OddCase{"zh_CN.GBK", {"/L\x81"}, kOffCalls}, OddCase{"C.UTF-8", {"\""}, kOffCalls},
        OddCase{"C.UTF-8", {"/L:\""}, Calls("1, \"\"")},
        OddCase{"C.UTF-8", {"/L:\"abc", "/debug"}, Calls("1, \"abc\"")},
        OddCase{
            "C.UTF-8", {"/L:" + EveryByteButSpace()}, Calls("1, \"" + EveryByteButSpace() + "\"")},
        OddCase{"zh_CN.GBK",
                {"/L:" + EveryByteButSpace()},
                Calls("1, \"" + EveryByteButSpace() + "\"")},
        OddCase{"de_DE.ISO-8859-1",
                {"/L:" + EveryByteButSpace()},
                Calls("1, \"" + EveryByteButSpace() + "\"")},
        // In JOHAB "\xd9:" is one character, no colon: the value after the next colon is the
        // one whose quote has to be closed, and the space comes before any colon.
        OddCase{"ko_KR.JOHAB", {"/a\xd9:b:\"c", "/L:y"}, Calls("1, \"y\"")},
        OddCase{"ko_KR.JOHAB", {"/L\xd9:a -debug"}, Calls("1, null")},
        // Nothing comes after the last argument for its accent to take in.
        OddCase{"en_US.ISO_6937", {"/debug", "/L:y\xc2", ""}, Calls("1, \"y\xc2\"")}));

}  // namespace
