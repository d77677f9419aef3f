// What only the Windows tool does: it takes the command line exactly as the process was given
// it, and writes text-mode output.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "tests/tool_run.h"

namespace {

using namespace tool_run;
namespace fs = std::filesystem;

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
        // A program path that names no file of the tool's is text like any other.
        CommandLineCase{R"("C:\Tools-L 1\tool.exe" /L:c:\x.log)",
                        "Kestrovane V 1.0\r\nEnabled debugging to: ", Calls(R"(1, "")")},
        CommandLineCase{
            "Kestrovane/?",
            "Kestrovane V 1.0\r\n"
            "usage: Kestrovane /L:c:\\fax.log    -   Enabled debugging to c:\\fax.log\r\n"
            "Kestrovane                         -   Disables debugging\r\n",
            ""},
        // A whole option in quotes, as the standard quoting of an argument list writes one with
        // spaces: read as its caller meant it.
        CommandLineCase{R"(Kestrovane "/L:c:\my logs\x.log" /debug)",
                        "Kestrovane V 1.0\r\nEnabled debugging to: c:\\my logs\\x.log",
                        Calls(R"(1, "c:\my logs\x.log")")},
        CommandLineCase{R"(Kestrovane "/debug")",
                        "Kestrovane V 1.0\r\nEnabled debugging to: (null)", Calls("1, null")},
        CommandLineCase{R"("C:\no closing quote /L:x)",
                        "Kestrovane V 1.0\r\nEnabled debugging to: x", Calls(R"(1, "x")")}));

// The tool standing in a folder whose name holds a space, a marker and a character outside the
// code page, started through CreateProcessW with its path written in each form a launcher or a
// prompt writes it ({dir} stands for the folder "Fāx Tools", the working folder, that holds
// "Kestrovane Tools-L 1", {short} for
// the tool's short (8.3) path and {short name} for its short file name, where the system makes
// them): the path is never scanned, what follows it is. Windows drops trailing spaces and dots
// from a file name, and a quoted path that names the tool ends at its closing quote.
class ProgramPathForm : public ToolRun, public testing::WithParamInterface<CommandLineCase> {};

TEST_P(ProgramPathForm, IsNeverScanned) {
  const fs::path tools = fs::u8path(PathIn(directory_, u8"Fāx Tools"));
  const fs::path folder = tools / "Kestrovane Tools-L 1";
  fs::create_directories(folder);
  workingDirectory_ = tools.u8string();
  for (const char* file : {"Kestrovane.exe", "tarnel4d.dll"}) {
    fs::copy_file(fs::u8path(PathIn(RECORDING_LIBRARY_DIR, file)), folder / file);
  }
  const fs::path program = folder / "Kestrovane.exe";
  fs::create_directories(tools / "Hard-L 1");  // another name of the same file
  fs::create_hard_link(program, tools / "Hard-L 1" / "Kestrovane.exe");
  wchar_t shortPath[MAX_PATH] = L"";
  GetShortPathNameW(program.c_str(), shortPath, MAX_PATH);
  commandLine_ = GetParam().commandLine;
  for (const auto& [mark, text] : {std::pair<std::string, std::string>{"{dir}", tools.u8string()},
                                   {"{short}", fs::path(shortPath).u8string()},
                                   {"{short name}", fs::path(shortPath).filename().u8string()}}) {
    const std::size_t at = commandLine_.find(mark);
    if (at != std::string::npos) commandLine_.replace(at, mark.size(), text);
  }
  unicode_ = true;
  const Outcome outcome = RunTool({}, "", "", {program.u8string().c_str(), ""});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, GetParam().out);
  EXPECT_EQ(RecordedCalls(), GetParam().calls);
}

// A short (8.3) path longer than the long one (each folder's short name is longer than its name)
// is the program path too, with an option glued to it.
TEST_F(ToolRun, ShortPathLongerThanTheLongOne) {
  const fs::path folder = fs::u8path(PathIn(directory_, "a b")) / "c d" / "e f" / "g h";
  fs::create_directories(folder);
  for (const char* file : {"Kestrovane.exe", "tarnel4d.dll"}) {
    fs::copy_file(fs::u8path(PathIn(RECORDING_LIBRARY_DIR, file)), folder / file);
  }
  const fs::path program = folder / "Kestrovane.exe";
  const DWORD length = GetShortPathNameW(program.c_str(), nullptr, 0);
  std::wstring shortPath(length, L'\0');
  shortPath.resize(GetShortPathNameW(program.c_str(), shortPath.data(), length));
  if (shortPath.size() <= program.native().size()) GTEST_SKIP() << "no longer short path here";
  unicode_ = true;
  commandLine_ = fs::path(shortPath).u8string() + "/?";
  EXPECT_EQ(RunTool({}, "", "", {program.u8string().c_str(), ""}).out, kUsage);
  commandLine_ = fs::path(shortPath).u8string() + "/L:c:\\x.log";
  EXPECT_EQ(RunTool({}, "", "", {program.u8string().c_str(), ""}).out,
            kBanner + "Enabled debugging to: c:\\x.log");
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ProgramPathForm,
    testing::Values(
        CommandLineCase{R"({dir}\Kestrovane Tools-L 1\Kestrovane.exe)",
                        kBanner + "Disabled debugging", kOffCalls},
        CommandLineCase{R"({dir}\"Kestrovane Tools-L 1"\Kestrovane.exe /L:c:\x.log)",
                        kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")},
        CommandLineCase{R"( "{dir}\Kestrovane Tools-L 1\Kestrovane.exe" /L:c:\x.log)",
                        kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")},
        CommandLineCase{R"({dir}\Kestrovane Tools-L 1\Kestrovane /debug)",
                        kBanner + "Enabled debugging to: (null)", Calls("1, null")},
        CommandLineCase{R"({dir}\Kestrovane Tools-L 1\Kestrovane.exe/L:c:\x.log)",
                        kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")},
        CommandLineCase{"  kestrovane.EXE -l",
                        kBanner + "Enabled debugging to: ", Calls(R"(1, "")")},
        CommandLineCase{R"(\\?\{dir}\Kestrovane Tools-L 1\Kestrovane.exe /L:c:\x.log)",
                        kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")},
        CommandLineCase{R"({dir}\Kestrovane Tools-L 1\{short name})",
                        kBanner + "Disabled debugging", kOffCalls},
        CommandLineCase{"{short}/?", kUsage, ""},
        CommandLineCase{R"({dir}\Kestrovane Tools-L 1\"Kestrovane.exe /L:c:\x.log)",
                        kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")},
        CommandLineCase{R"("{dir}\Kestrovane Tools-L 1\Kestrovane.exe"/?)", kUsage, ""},
        CommandLineCase{R"("{dir}\Kestrovane Tools-L 1\Kestrovane.exe"-help)", kUsage, ""},
        CommandLineCase{R"("{dir}\Kestrovane Tools-L 1\Kestrovane.exe"-L:c:\x\g.log)",
                        kBanner + "Enabled debugging to: c:\\x\\g.log",
                        Calls(R"(1, "c:\x\g.log")")},
        CommandLineCase{R"("{dir}\Kestrovane Tools-L 1\Kestrovane.exe "/?)", kUsage, ""},
        CommandLineCase{R"("{dir}\Kestrovane Tools-L 1\Kestrovane.exe."/?)", kUsage, ""},
        CommandLineCase{R"({dir}\Kestrovane Tools-L 1\Kestrovane.exe. . /debug)",
                        kBanner + "Enabled debugging to: (null)", Calls("1, null")},
        CommandLineCase{R"(\\.\{dir}\Kestrovane Tools-L 1\Kestrovane.exe/debug)",
                        kBanner + "Enabled debugging to: (null)", Calls("1, null")},
        // From {dir}: the first word is no file, the run of words that is one is the tool.
        CommandLineCase{R"(Kestrovane Tools-L 1\Kestrovane.exe /L:c:\x.log)",
                        kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")},
        CommandLineCase{
            R"({dir}\Kestrovane Tools-L 1\..\Kestrovane Tools-L 1\Kestrovane.exe /L:c:\x.log)",
            kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")},
        // The same file by another name, and a path that Windows resolves through "..".
        CommandLineCase{R"("{dir}\Hard-L 1\Kestrovane.exe" /L:c:\x.log)",
                        kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")},
        CommandLineCase{R"("{dir}\Kestrovane Tools-L 1\Kestrovane.exe\-L 1\.." /L:c:\x.log)",
                        kBanner + "Enabled debugging to: c:\\x.log", Calls(R"(1, "c:\x.log")")},
        // A whole first word that Windows ran: its slashes end no program path of its own.
        CommandLineCase{R"({dir}\Kestrovane Tools-L 1\Kestrovane.exe/debug:x/../../Kestrovane.exe)",
                        kBanner + "Disabled debugging", kOffCalls},
        // No program path at all: a caller that hands over only the options.
        CommandLineCase{"/debug", kBanner + "Enabled debugging to: (null)", Calls("1, null")}));

// The tool started through CreateProcessW, as a shell or a shortcut starts it, with a Unicode
// command line (UTF-8 here). The system would hand the tool its best fit for a character that
// the ANSI code page lacks (a for ā, a real quote for a full-width one, \ for ¥ in code page
// 932): such an argument is refused, named, and nothing is asked of the library. A command line
// that the code page holds exactly works as ever. Each case runs where the tests run in its code
// page (LC_ALL chooses it for Wine).
struct UnicodeCase {
  UINT codePage;
  const char* commandLine;
  int status;
  std::string out;  // each of these in UTF-8, as the code page writes it
  std::string calls;
  std::string err;
};

void PrintTo(const UnicodeCase& c, std::ostream* os) { *os << c.codePage << " " << c.commandLine; }

// UTF-8 text in the ANSI code page, as the tool writes it and the library receives it.
std::string InCodePage(const std::string& utf8) {
  const std::wstring wide = fs::u8path(utf8).wstring();
  const int size = static_cast<int>(wide.size());
  std::string text(static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, wide.data(), size,
                                                                nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), static_cast<int>(text.size()),
                      nullptr, nullptr);
  return text;
}

std::string Refused(const std::string& shown, UINT codePage) {
  return AsTextOutput("Kestrovane: the argument " + shown +
                      " cannot be passed on: it holds characters that code page " +
                      std::to_string(codePage) + " cannot show\n");
}

class UnicodeCommandLine : public ToolRun, public testing::WithParamInterface<UnicodeCase> {};

TEST_P(UnicodeCommandLine, IsReadExactlyOrRefused) {
  const UnicodeCase& c = GetParam();
  if (GetACP() != c.codePage) GTEST_SKIP() << "runs in code page " << c.codePage;
  commandLine_ = c.commandLine;
  unicode_ = true;
  const Outcome outcome = RunTool({});
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.out, InCodePage(c.out));
  EXPECT_EQ(outcome.err, InCodePage(c.err));
  EXPECT_EQ(RecordedCalls(), InCodePage(c.calls));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, UnicodeCommandLine,
    testing::Values(UnicodeCase{1252, u8R"(Kestrovane /L:C:\x\ā.log)", 2, "", "",
                                Refused(R"(/L:C:\x\\u{0101}.log)", 1252)},
                    UnicodeCase{1252, u8R"(Kestrovane /L:C:\x\ｆａｘ.log)", 2, "", "",
                                Refused(R"(/L:C:\x\\u{ff46}\u{ff41}\u{ff58}.log)", 1252)},
                    UnicodeCase{1252, u8R"(Kestrovane /L:"C:\my logs\say ＂hi＂.log")", 2, "", "",
                                Refused(R"(/L:C:\my logs\say \u{ff02}hi\u{ff02}.log)", 1252)},
                    UnicodeCase{1252, u8"Kestrovane ／debug", 2, "", "",
                                Refused(R"(\u{ff0f}debug)", 1252)},
                    UnicodeCase{1252, u8R"(Kestrovane /debug "/L:C:\Fāx logs\café 😀.log")", 2, "",
                                "", Refused(u8R"(/L:C:\F\u{0101}x logs\café \u{1f600}.log)", 1252)},
                    UnicodeCase{1252, u8R"(Kestrovane /L:C:\x\café.log)", 0,
                                kBanner + u8R"(Enabled debugging to: C:\x\café.log)",
                                Calls(u8R"(1, "C:\x\café.log")"), ""},
                    // No file of the tool's: the whole line is read, and this path refused.
                    UnicodeCase{1252, u8R"("C:\Tools＂ -L＂\Kestrovane.exe" /debug)", 2, "", "",
                                Refused(R"(C:\Tools\u{ff02} -L\u{ff02}\Kestrovane.exe)", 1252)},
                    // The usage is printed whatever else is given.
                    UnicodeCase{1252, u8R"(Kestrovane /? /L:C:\x\ā.log)", 0, kUsage, "", ""},
                    UnicodeCase{932, u8R"(Kestrovane /L:C:\x¥yen.log)", 2, "", "",
                                Refused(R"(/L:C:\x\u{00a5}yen.log)", 932)},
                    UnicodeCase{932, u8R"(Kestrovane /L:C:\x\ā.log)", 2, "", "",
                                Refused(R"(/L:C:\x\\u{0101}.log)", 932)},
                    UnicodeCase{932, u8R"(Kestrovane /L:C:\x\表\ｆａｘ.log)", 0,
                                kBanner + u8R"(Enabled debugging to: C:\x\表\ｆａｘ.log)",
                                Calls(u8R"(1, "C:\x\表\ｆａｘ.log")"), ""}));

TEST_F(ToolRun, MissingLibraryStopsTheToolBeforeItPrints) {
  const std::string alone = PathIn(directory_, "Kestrovane.exe");
  fs::copy_file(RECORDING_KESTROVANE, alone);
  Launch launch;
  launch.program = alone;
  launch.arguments = {"Kestrovane", "/L:c:\\fax.log"};
  const Outcome outcome = RunProcess(launch);
  EXPECT_NE(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
}

}  // namespace
