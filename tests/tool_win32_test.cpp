// What only the Windows tool does: it takes the command line exactly as the process was given
// it, and writes text-mode output.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "tests/tool_run.h"

namespace {

using namespace tool_run;

struct CommandLineCase {
  const char* commandLine;
  std::string out;
  std::string calls;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.commandLine; }

class ExactCommandLine : public ToolRun, public testing::WithParamInterface<CommandLineCase> {};

TEST_P(ExactCommandLine, IsScannedAsGiven) {
  commandLine_ = GetParam().commandLine;
  const Outcome outcome = RunTool({});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, GetParam().out);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(RecordedCalls(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ExactCommandLine,
    testing::Values(
        CommandLineCase{R"(Kestrovane /L:"c:\my logs\x.log")",
                        "Kestrovane V 1.0\r\nEnabled debugging to: c:\\my logs\\x.log",
                        Calls(R"(1, "c:\my logs\x.log")")},
        CommandLineCase{R"("C:\Tools-L 1\tool.exe" /L:c:\x.log)",
                        "Kestrovane V 1.0\r\nEnabled debugging to: c:\\x.log",
                        Calls(R"(1, "c:\x.log")")},
        CommandLineCase{
            "Kestrovane/?",
            "Kestrovane V 1.0\r\n"
            "usage: Kestrovane /L:c:\\fax.log    -   Enabled debugging to c:\\fax.log\r\n"
            "Kestrovane                         -   Disables debugging\r\n",
            ""},
        CommandLineCase{R"("C:\no closing quote /L:x)", "Kestrovane V 1.0\r\nDisabled debugging",
                        kOffCalls}));

// The tool standing in a folder whose name holds a space and a marker, started with its path
// written in each form a launcher or a prompt writes it ({dir} stands for the folder "Fax Tools"
// that holds "Tools-L 1", {short} for the tool's short (8.3) path and {short name} for its short
// file name, where the system makes them): the path is never scanned, what follows it is.
class ProgramPathForm : public ToolRun, public testing::WithParamInterface<CommandLineCase> {};

TEST_P(ProgramPathForm, IsNeverScanned) {
  const std::string tools = PathIn(directory_, "Fax Tools");
  const std::string folder = PathIn(tools, "Tools-L 1");
  std::filesystem::create_directories(folder);
  for (const char* file : {"Kestrovane.exe", "tarnel4d.dll"}) {
    std::filesystem::copy_file(PathIn(RECORDING_LIBRARY_DIR, file), PathIn(folder, file));
  }
  const std::string program = PathIn(folder, "Kestrovane.exe");
  char shortPath[MAX_PATH] = "";
  GetShortPathNameA(program.c_str(), shortPath, MAX_PATH);
  const std::string shortName = std::filesystem::path(shortPath).filename().string();
  commandLine_ = GetParam().commandLine;
  for (const auto& [mark, text] : {std::pair<std::string, std::string>{"{dir}", tools},
                                   {"{short}", shortPath},
                                   {"{short name}", shortName}}) {
    const std::size_t at = commandLine_.find(mark);
    if (at != std::string::npos) commandLine_.replace(at, mark.size(), text);
  }
  const Outcome outcome = RunTool({}, "", "", {program.c_str(), ""});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, GetParam().out);
  EXPECT_EQ(RecordedCalls(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ProgramPathForm,
    testing::Values(
        CommandLineCase{R"({dir}\Tools-L 1\Kestrovane.exe)", kBanner + "Disabled debugging",
                        kOffCalls},
        CommandLineCase{R"({dir}\"Tools-L 1"\Kestrovane.exe /L:c:\x.log)",
                        kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")},
        CommandLineCase{R"( "{dir}\Tools-L 1\Kestrovane.exe" /L:c:\x.log)",
                        kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")},
        CommandLineCase{R"({dir}\Tools-L 1\Kestrovane /debug)",
                        kBanner + "Enabled debugging to: (null)", Calls("1, null")},
        CommandLineCase{R"({dir}\Tools-L 1\Kestrovane.exe/L:c:\x.log)",
                        kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")},
        CommandLineCase{"  kestrovane.EXE -l",
                        kBanner + "Enabled debugging to: ", Calls(R"(1, "")")},
        CommandLineCase{R"(\\?\{dir}\Tools-L 1\Kestrovane.exe /L:c:\x.log)",
                        kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")},
        CommandLineCase{R"({dir}\Tools-L 1\{short name})", kBanner + "Disabled debugging",
                        kOffCalls},
        CommandLineCase{"{short}/?", kUsage, ""},
        CommandLineCase{R"({dir}\Tools-L 1\"Kestrovane.exe /L:c:\x.log)",
                        kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")}));

TEST_F(ToolRun, MissingLibraryStopsTheToolBeforeItPrints) {
  const std::string alone = PathIn(directory_, "Kestrovane.exe");
  std::filesystem::copy_file(RECORDING_KESTROVANE, alone);
  Launch launch;
  launch.program = alone;
  launch.arguments = {"Kestrovane", "/L:c:\\fax.log"};
  const Outcome outcome = RunProcess(launch);
  EXPECT_NE(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
}

}  // namespace
