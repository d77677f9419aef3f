// The tool as a real process against the real library, found where the tool stands: the
// setting outlives a run, and the log is really written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/log_lines.h"
#include "tests/process.h"

namespace {

// The banner each run prints first, passed through AsTextOutput as every expected output here is,
// so that it compares with what the process writes.
const std::string kBanner = AsTextOutput("Kestrovane V 1.0\n");

class ToolWithLibrary : public testing::Test {
 protected:
  // Each call starts the tool as its own process with TARNEL4D_HOME inside this test's temporary
  // directory, so a setting saved by one run reaches later runs in the same test only; LC_ALL=C
  // fixes the character set and the message language.
  Outcome RunTool(const std::vector<std::string>& arguments, const std::string& cwd = "") {
    Launch launch = LaunchOfTool(KESTROVANE, arguments, {"TARNEL4D_HOME=" + home_, "LC_ALL=C"});
    launch.workingDirectory = cwd;
    return RunProcess(launch);
  }

  // Declared first: members are built in declaration order, so directory_ and home_ read the path
  // of an already created directory.
  TemporaryDirectory temporary_;
  std::string directory_ = temporary_.path();
  std::string home_ = PathIn(directory_, "state");
};

TEST_F(ToolWithLibrary, SettingOutlivesTheRunAndTheLogIsWritten) {
  const std::string log = PathIn(directory_, "fax.log");
  Outcome on = RunTool({"/L:" + log});
  EXPECT_EQ(on.status, 0);
  EXPECT_EQ(on.out, kBanner + "Enabled debugging to: " + log);
  EXPECT_EQ(on.err, "");
  // The log starts at the enabling call, so this run's registration is not in it; its
  // unregistration is, since logging is on by then.
  EXPECT_EQ(CallsInLog(ReadFile(log)),
            (std::vector<std::string>{"FaxEnableDebug(app 1, on, " + log + ") ok",
                                      "FaxUnregisterApp(app 1) ok"}));

  // Asking for the usage adds nothing to the log, as the final list shows.
  EXPECT_EQ(RunTool({"/?"}).status, 0);
  Outcome off = RunTool({});
  EXPECT_EQ(off.out, kBanner + "Disabled debugging");
  EXPECT_EQ(RunTool({}).status, 0);  // off already: writes nowhere
  // The off run logs its registration and the switch-off, but not its unregistration, because
  // logging has stopped by then.
  EXPECT_EQ(CallsInLog(ReadFile(log)),
            (std::vector<std::string>{"FaxEnableDebug(app 1, on, " + log + ") ok",
                                      "FaxUnregisterApp(app 1) ok", "FaxRegisterApp(0, 0) app 1",
                                      "FaxEnableDebug(app 1, off) ok, debug logging is off"}));
}

TEST_F(ToolWithLibrary, RelativePathIsKeptAbsolute) {
  const Outcome on = RunTool({"/L:relative.log"}, directory_);
  // The report echoes the path as typed, yet the file is created in the working folder of that
  // run.
  EXPECT_EQ(on.out, kBanner + "Enabled debugging to: relative.log");
  const std::string log = PathIn(directory_, "relative.log");
  EXPECT_EQ(CallsInLog(ReadFile(log)).front(), "FaxEnableDebug(app 1, on, relative.log) ok");
  const TemporaryDirectory elsewhere;
  RunTool({"/debug:ignored"}, elsewhere.path());  // still logs to the same file
  // Index 2 follows the first run's two lines, so the run from another folder wrote into the same
  // file.
  EXPECT_EQ(CallsInLog(ReadFile(log)).at(2), "FaxRegisterApp(0, 0) app 1");
}

TEST_F(ToolWithLibrary, PathWithSpacesInOneArgument) {
  ASSERT_TRUE(std::filesystem::create_directory(PathIn(directory_, "my logs")));
  const std::string log = PathIn(PathIn(directory_, "my logs"), "fax.log");
  const Outcome on = RunTool({"/L:\"" + log + "\""});
  EXPECT_EQ(on.out, kBanner + "Enabled debugging to: " + log);
  // Two lines in the file under "my logs" show that the quoted argument was taken whole, and the
  // quotes were removed.
  EXPECT_EQ(CallsInLog(ReadFile(log)).size(), 2u);
}

TEST_F(ToolWithLibrary, DebugWithoutPathLogsToTheDefaultLog) {
  const Outcome on = RunTool({"/debug"});
  EXPECT_EQ(on.out, kBanner + "Enabled debugging to: (null)");
  // Without a path the library falls back to debug.log in its home folder.
  const std::string log = PathIn(home_, "debug.log");
  EXPECT_EQ(CallsInLog(ReadFile(log)).front(),
            "FaxEnableDebug(app 1, on, null) ok, logging to " + log);
}

TEST_F(ToolWithLibrary, LogThatCannotBeOpenedFailsAndKeepsTheSetting) {
  const std::string log = PathIn(directory_, "fax.log");
  ASSERT_EQ(RunTool({"/L:" + log}).status, 0);
  const std::string setting = ReadFile(PathIn(home_, "setting"));

  // The folder "missing" is never created, so opening this log fails.
  const std::string bad = PathIn(PathIn(directory_, "missing"), "fax.log");
  const Outcome failed = RunTool({"/L:" + bad});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, kBanner);
  const std::string reason = SystemErrorText(kMissingDirectoryError);
  EXPECT_EQ(failed.err, AsTextOutput("Kestrovane: could not enable debugging to " + bad + ": " +
                                     reason + "\n"));
  EXPECT_EQ(ReadFile(PathIn(home_, "setting")), setting);
  const std::vector<std::string> calls = CallsInLog(ReadFile(log));
  // The failing run still logs to the old file: 2 lines from the first run, then its registration
  // at 2, the failed call at 3, and one more.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[3], "FaxEnableDebug(app 1, on, " + bad + ") failed: " + reason);
}

// A path that would break the report's line, or drive the terminal, is shown with those
// characters as \xNN; the reason is the system's, whatever it makes of such a name.
TEST_F(ToolWithLibrary, ControlCharactersInAFailingPathStayInOneLine) {
  const std::string missing = PathIn(directory_, "missing");
  const Outcome failed = RunTool({"/L:" + PathIn(missing, "a\nb\x1b[31mred")});
  EXPECT_EQ(failed.status, 1);
  const std::string line = AsTextOutput("\n");
  ASSERT_GT(failed.err.size(), line.size());
  // find returns the first match, so matching the last position proves the closing break is the
  // only line break.
  EXPECT_EQ(failed.err.find(line), failed.err.size() - line.size()) << failed.err;
  const std::string report = failed.err.substr(0, failed.err.size() - line.size());
  const std::string shown = PathIn(missing, "a\\x0ab\\x1b[31mred");
  // rfind at position 0 checks that the report starts with this text; the system's reason after it
  // is left unchecked.
  EXPECT_EQ(report.rfind("Kestrovane: could not enable debugging to " + shown + ": ", 0), 0u)
      << report;
  // The cast keeps bytes of 0x80 and above from turning negative and counting as control
  // characters.
  const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  EXPECT_EQ(std::count_if(report.begin(), report.end(), isControl), 0) << report;
}

}  // namespace
