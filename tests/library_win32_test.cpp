// The real tarnel4d.dll through the real tool, as Windows users meet it: profile folders in any
// script, code pages whose trail bytes look like separators, long paths, the null device, the
// security of what the library creates, and many processes at once.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/setting_checks.h"
#include "tool/fax_library.h"

namespace {

namespace fs = std::filesystem;

fs::path FromUtf8(const std::string& path) { return fs::u8path(path); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class LibraryOnWindows : public testing::Test {
 protected:
  // The real tool, started through the Unicode calls with a Unicode environment: the text after
  // the program path is UTF-8 here and reaches the tool in its ANSI code page.
  Outcome Run(const std::string& arguments, const std::vector<std::string>& environment,
              const std::vector<std::string>& unset = {}) const {
    Launch launch;
    launch.program = KESTROVANE;
    launch.commandLine = "Kestrovane " + arguments;
    launch.environment = environment;
    launch.unsetEnvironment = unset;
    launch.unicode = true;
    return RunProcess(launch);
  }

  TemporaryDirectory temporary_;
  std::string directory_ = temporary_.path();
};

// The real library called in this process, as a client program calls it: TARNEL4D_HOME set as
// wide text, and the log path (UTF-8 here) handed over in this process's ANSI code page. On with
// a log, off without one.
bool SwitchInThisProcess(const std::string& home, const std::string& log = "") {
  SetEnvironmentVariableW(L"TARNEL4D_HOME", FromUtf8(home).c_str());
  const std::wstring wide = FromUtf8(log).wstring();
  std::string ansi(
      static_cast<std::size_t>(WideCharToMultiByte(
          CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr)),
      '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(),
                      static_cast<int>(ansi.size()), nullptr, nullptr);
  const FaxAppHandle app = FaxRegisterApp(0, 0);
  const bool switched =
      app != 0 && FaxEnableDebug(app, log.empty() ? 0 : 1, log.empty() ? nullptr : ansi.c_str());
  const bool unregistered = FaxUnregisterApp(app) != 0;
  SetEnvironmentVariableW(L"TARNEL4D_HOME", nullptr);
  return switched && unregistered;
}

// TARNEL4D_HOME for the library in this process while the object lives, as a client program
// started with it has it.
class HomeInThisProcess {
 public:
  explicit HomeInThisProcess(const std::string& home) {
    SetEnvironmentVariableW(L"TARNEL4D_HOME", FromUtf8(home).c_str());
  }
  ~HomeInThisProcess() { SetEnvironmentVariableW(L"TARNEL4D_HOME", nullptr); }
  HomeInThisProcess(const HomeInThisProcess&) = delete;
  HomeInThisProcess& operator=(const HomeInThisProcess&) = delete;
};

// What this process's calls wrote to log, each line without its time and process id.
std::vector<std::string> CallsOfThisProcess(const std::string& log) {
  const std::string mark = " [" + std::to_string(GetCurrentProcessId()) + "] ";
  const std::string text = ReadFile(FromUtf8(log));
  std::vector<std::string> calls;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::size_t at = text.find(mark, start);
    if (at < end) calls.push_back(text.substr(at + mark.size(), end - at - mark.size()));
  }
  return calls;
}

std::string RefusedLog(const std::string& log, DWORD reason) {
  return AsTextOutput("Kestrovane: could not enable debugging to " + log + ": " +
                      SystemErrorText(static_cast<int>(reason)) + "\n");
}

// The 8.3 name the system gives path, or path itself where it gives none.
std::string ShortPath(const std::string& path) {
  wchar_t shortPath[MAX_PATH];
  const DWORD length = GetShortPathNameW(FromUtf8(path).c_str(), shortPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return path;
  return fs::path(std::wstring(shortPath, length)).u8string();
}

// Whether some process holds path open in a way that keeps it from being deleted or renamed.
bool HeldWithoutSharingDeletion(const std::string& path) {
  const HANDLE opened = CreateFileW(FromUtf8(path).c_str(), DELETE, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
  return opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
}

// Whether done() comes true within 10 seconds, asked every 10 milliseconds.
template <typename Condition>
bool WaitUntil(Condition done) {
  const ULONGLONG deadline = GetTickCount64() + 10000;
  while (!done()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(10);
  }
  return true;
}

ULONGLONG LastWriteOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(FromUtf8(path).c_str(), GetFileExInfoStandard, &data);
  return (ULONGLONG{data.ftLastWriteTime.dwHighDateTime} << 32) |
         data.ftLastWriteTime.dwLowDateTime;
}

// A settings folder named in a script outside the code page, or whose name ends in a byte that
// looks like a separator (表 is 0x95 0x5C in code page 932), and logs named in the code page.
// Each case runs where the tests run in its code page (LC_ALL chooses it for Wine).
struct ScriptCase {
  UINT codePage;
  const char* home;
  const char* log;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.codePage << " " << c.home; }

class PathsInAnyScript : public LibraryOnWindows, public testing::WithParamInterface<ScriptCase> {};

TEST_P(PathsInAnyScript, ReachTheFilesTheyName) {
  if (GetACP() != GetParam().codePage) GTEST_SKIP() << "runs in code page " << GetParam().codePage;
  const std::string home = PathIn(directory_, GetParam().home);
  const std::string log = PathIn(directory_, GetParam().log);
  EXPECT_TRUE(SwitchInThisProcess(home, log)) << GetLastError();
  EXPECT_TRUE(fs::is_regular_file(FromUtf8(PathIn(home, "setting"))));
  EXPECT_TRUE(SwitchInThisProcess(home)) << GetLastError();
  const std::string lines = ReadFile(FromUtf8(log));
  EXPECT_NE(lines.find("FaxEnableDebug(app "), std::string::npos) << lines;
  EXPECT_TRUE(EndsWith(lines, " debug logging is off\n")) << lines;
}

INSTANTIATE_TEST_SUITE_P(Windows, PathsInAnyScript,
                         testing::Values(ScriptCase{1252, u8"Дмитрий\\AppData\\Local\\tarnel4d",
                                                    u8"café.log"},
                                         ScriptCase{932, u8"表", u8"表\\fax.log"},
                                         ScriptCase{932, u8"ソフト\\state", u8"ソフト\\表.log"}));

// A setting written by a process in code page 932 names the same log for one in 1252: the
// first test runs in 932, the second after it in 1252, both in CODE_PAGES_STATE.
class CodePages : public testing::Test {
 protected:
  void SetUp() override {
    const char* state = std::getenv("CODE_PAGES_STATE");
    if (state == nullptr) GTEST_SKIP() << "runs as the code_pages tests, in their order";
    home_ = PathIn(state, "home");
    log_ = PathIn(home_, u8"表.log");
  }
  std::string home_;
  std::string log_;
};

TEST_F(CodePages, SwitchOnIn932) {
  ASSERT_EQ(GetACP(), 932u);
  EXPECT_TRUE(SwitchInThisProcess(home_, log_)) << GetLastError();
}

TEST_F(CodePages, SwitchOffIn1252WritesToTheSameLog) {
  ASSERT_EQ(GetACP(), 1252u);
  EXPECT_TRUE(SwitchInThisProcess(home_)) << GetLastError();
  const std::string lines = ReadFile(FromUtf8(log_));
  EXPECT_TRUE(EndsWith(lines, " debug logging is off\n")) << lines;
}

// Without TARNEL4D_HOME the folder is the user's local application data folder as the system
// knows it (here, in the build's own Wine prefix), whatever LOCALAPPDATA says, and with none.
TEST_F(LibraryOnWindows, SettingsFolderIsTheKnownFolder) {
  PWSTR local = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local), S_OK);
  const fs::path folder = fs::path(local) / "tarnel4d";
  CoTaskMemFree(local);
  const bool existed = fs::exists(folder);
  const std::string decoy = PathIn(directory_, "decoy");
  EXPECT_EQ(Run("", {"LOCALAPPDATA=" + decoy}, {"TARNEL4D_HOME"}).status, 0);
  EXPECT_EQ(Run("", {}, {"TARNEL4D_HOME", "LOCALAPPDATA"}).status, 0);
  EXPECT_TRUE(fs::is_regular_file(folder / "setting"));
  EXPECT_FALSE(fs::exists(decoy));
  if (!existed) fs::remove_all(folder);
}

// A relative TARNEL4D_HOME would name another folder in every working directory: refused, as
// on Linux (those relative to a drive alone, \state and C:state, likewise); trailing separators
// are no such form.
TEST_F(LibraryOnWindows, RelativeSettingsFolderIsRefused) {
  for (const char* home : {"state", ".\\state"}) {
    Launch launch;
    launch.program = KESTROVANE;
    launch.commandLine = "Kestrovane /debug";
    launch.environment = {std::string("TARNEL4D_HOME=") + home};
    launch.workingDirectory = directory_;
    const Outcome refused = RunProcess(launch);
    EXPECT_EQ(refused.status, 1) << home;
    EXPECT_EQ(refused.err, AsTextOutput("Kestrovane: could not enable debugging: " +
                                        SystemErrorText(ERROR_INVALID_PARAMETER) + "\n"))
        << home;
  }
  EXPECT_TRUE(fs::is_empty(directory_));
  EXPECT_EQ(Run("/debug", {"TARNEL4D_HOME=" + PathIn(directory_, "state") + "\\\\"}).status, 0);
  EXPECT_TRUE(fs::is_regular_file(FromUtf8(PathIn(PathIn(directory_, "state"), "setting"))));
}

TEST_F(LibraryOnWindows, LongPathsAndTheNullDevice) {
  const std::string deep =
      PathIn(PathIn(PathIn(directory_, std::string(100, 'a')), std::string(100, 'b')),
             std::string(100, 'c'));
  const std::string home = PathIn(deep, "state");
  const std::string log = "\\\\?\\" + PathIn(deep, "fax.log");
  for (const std::string& request :
       {"/L:" + log, std::string("/L:NUL"), std::string("/L:\\\\?\\NUL"), std::string()}) {
    const Outcome outcome = Run(request, {"TARNEL4D_HOME=" + home});
    EXPECT_EQ(outcome.status, 0) << request << ": " << outcome.err;
  }
  EXPECT_TRUE(fs::is_regular_file(FromUtf8("\\\\?\\" + PathIn(home, "setting"))));
  EXPECT_NE(ReadFile(FromUtf8(log)).find("FaxEnableDebug(app 1, on, " + log + ") ok"),
            std::string::npos);
}

// The null device is the one device a log may be: lines sent to a serial port, a pipe or the
// console by every process of the user would be lost or worse. The reason names a device.
TEST_F(LibraryOnWindows, DevicesOtherThanTheNullDeviceAreRefused) {
  const std::string home = PathIn(directory_, "state");
  for (const std::string device : {"COM1", "\\\\?\\COM1", "\\\\.\\pipe\\kestrovane-test", "CON"}) {
    const Outcome outcome = Run("/L:" + device, {"TARNEL4D_HOME=" + home});
    EXPECT_EQ(outcome.status, 1) << device << ": " << outcome.out;
    EXPECT_EQ(outcome.err, RefusedLog(device, ERROR_BAD_DEVICE));
    EXPECT_FALSE(fs::exists(FromUtf8(PathIn(home, "setting")))) << device;
  }
}

// A folder where a file belongs, as the log or in the setting's place, is named as what is
// wrong ("Access is denied" would send the user to the permissions), and at once: there is no
// reader of the setting to wait for.
constexpr DWORD kDirectoryNotSupported = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED

TEST_F(LibraryOnWindows, FolderInAFilesPlaceIsNamed) {
  const std::string home = PathIn(directory_, "state");
  const std::string folder = PathIn(directory_, "logs");
  fs::create_directory(folder);
  const Outcome asLog = Run("/L:" + folder, {"TARNEL4D_HOME=" + home});
  EXPECT_EQ(asLog.status, 1);
  EXPECT_EQ(asLog.err, RefusedLog(folder, kDirectoryNotSupported));

  fs::create_directories(FromUtf8(PathIn(home, "setting")));
  const std::string log = PathIn(directory_, "fax.log");
  const ULONGLONG start = GetTickCount64();
  const Outcome asSetting = Run("/L:" + log, {"TARNEL4D_HOME=" + home});
  EXPECT_LT(GetTickCount64() - start, 4000u);
  EXPECT_EQ(asSetting.status, 1);
  EXPECT_EQ(asSetting.err, RefusedLog(log, kDirectoryNotSupported));
}

// The settings folder that a switch works in cannot be renamed under it: the switch lands in
// the folder it found. The test holds the lock, so that the switch waits inside the folder.
TEST_F(LibraryOnWindows, SettingsFolderHoldsDuringASwitch) {
  const std::string home = PathIn(directory_, "state");
  fs::create_directory(home);
  const HANDLE lock =
      CreateFileW(FromUtf8(PathIn(home, ".lock")).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  OVERLAPPED whole{};
  ASSERT_TRUE(LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
  Outcome outcome;
  std::thread switching([&] { outcome = Run("/debug", {"TARNEL4D_HOME=" + home}); });
  const bool held = WaitUntil([&] { return HeldWithoutSharingDeletion(home); });
  const bool renamed =
      MoveFileW(FromUtf8(home).c_str(), FromUtf8(PathIn(directory_, "moved")).c_str());
  UnlockFileEx(lock, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(lock);
  switching.join();
  EXPECT_TRUE(held);
  EXPECT_FALSE(renamed);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(fs::is_regular_file(FromUtf8(PathIn(home, "setting"))));
}

// A dead writer's temporary file cannot block a switch, whatever its name, and the switch
// removes it. A file whose name only comes close to a temporary's (as older builds named theirs,
// or a log of the user's own) is not the library's to remove.
TEST_F(LibraryOnWindows, LeftoverTemporariesBlockNoSwitch) {
  const std::string home = PathIn(directory_, "state");
  fs::create_directory(home);
  std::set<std::string> others = {".setting.mylog.tmp",
                                  ".setting.ABCDEF0123456789.tmp",
                                  ".setting.0123456789abcde.tmp",
                                  ".setting.0123456789abcdef0.tmp",
                                  ".setting.0123456789abcdeg.tmp",
                                  ".lock.0123456789abcdef.tmp",
                                  ".setting.4.0123456789AB",
                                  ".setting.4.0123456789abc",
                                  ".setting.x4.0123456789ab",
                                  ".lock.4.0123456789ab"};
  for (int pid = 4; pid <= 4096; pid += 4) {
    for (int count : {1, 2}) {
      others.insert(".setting." + std::to_string(pid) + "." + std::to_string(count) + ".tmp");
    }
  }
  for (const std::string& name : others) std::ofstream(PathIn(home, name)) << "left over";
  for (const char* dead : {".setting.4.0123456789ab", ".setting.99999.00000000ffff"}) {
    std::ofstream(PathIn(home, dead)) << "left over";
  }
  const Outcome on = Run("/debug", {"TARNEL4D_HOME=" + home});
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(Run("", {"TARNEL4D_HOME=" + home}).status, 0);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(home)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".setting.", 0) == 0 || name.rfind(".lock.", 0) == 0) left.insert(name);
  }
  EXPECT_EQ(left, others);
}

// A switch made by another process reaches a client that is running already: its next calls
// write to the new log, and after a switch off to none.
TEST_F(LibraryOnWindows, SwitchReachesARunningProcess) {
  const std::string home = PathIn(directory_, "state");
  const std::vector<std::string> environment = {"TARNEL4D_HOME=" + home};
  // Of one length, so that the two settings are of one size too.
  const std::string logA = PathIn(directory_, "fax-a.log");
  const std::string logB = PathIn(directory_, "fax-b.log");
  ASSERT_EQ(Run("/L:" + logA, environment).status, 0);
  const HomeInThisProcess inThisProcess(home);
  const FaxAppHandle first = FaxRegisterApp(0, 0);
  const FaxAppHandle second = FaxRegisterApp(0, 0);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);

  ASSERT_EQ(Run("/L:" + logB, environment).status, 0);
  EXPECT_EQ(FaxUnregisterApp(first), 1);
  ASSERT_EQ(Run("", environment).status, 0);
  const std::string linesB = ReadFile(FromUtf8(logB));
  EXPECT_EQ(FaxUnregisterApp(second), 1);

  const std::string app = "FaxRegisterApp(0, 0) app ";
  EXPECT_EQ(CallsOfThisProcess(logA),
            (std::vector<std::string>{app + std::to_string(first), app + std::to_string(second)}));
  EXPECT_EQ(CallsOfThisProcess(logB),
            std::vector<std::string>{"FaxUnregisterApp(app " + std::to_string(first) + ") ok"});
  EXPECT_EQ(ReadFile(FromUtf8(logB)), linesB);
  EXPECT_FALSE(fs::exists(FromUtf8(PathIn(home, "debug.log"))));
}

// An unchanged setting is known by its stamp alone and not read again, so that a call still logs
// while another program (a virus scanner, a backup) holds the setting open for itself alone.
TEST_F(LibraryOnWindows, UnchangedSettingIsNotReadAgain) {
  const std::string home = PathIn(directory_, "state");
  const std::string log = PathIn(directory_, "fax.log");
  ASSERT_EQ(Run("/L:" + log, {"TARNEL4D_HOME=" + home}).status, 0);
  const HomeInThisProcess inThisProcess(home);
  const FaxAppHandle app = FaxRegisterApp(0, 0);
  ASSERT_NE(app, 0u);
  const HANDLE held = CreateFileW(FromUtf8(PathIn(home, "setting")).c_str(), GENERIC_READ, 0,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FaxUnregisterApp(app), 1);
  CloseHandle(held);
  EXPECT_EQ(CallsOfThisProcess(log),
            (std::vector<std::string>{"FaxRegisterApp(0, 0) app " + std::to_string(app),
                                      "FaxUnregisterApp(app " + std::to_string(app) + ") ok"}));
}

// Whatever time the replaced setting carries (a clock set back since, or a creation time the
// system hands on to the file that takes its name), its replacement is written later, so that
// a running process sees the switch even where the two settings are of one size.
TEST_F(LibraryOnWindows, ReplacementIsWrittenAfterTheSettingItReplaces) {
  const std::string home = PathIn(directory_, "state");
  const std::string setting = PathIn(home, "setting");
  ASSERT_EQ(Run("/L:" + PathIn(directory_, "fax-a.log"), {"TARNEL4D_HOME=" + home}).status, 0);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  constexpr ULONGLONG kOneDay = 24ull * 60 * 60 * 10000000;
  const ULONGLONG tomorrow = ((ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime) + kOneDay;
  const FILETIME later{static_cast<DWORD>(tomorrow), static_cast<DWORD>(tomorrow >> 32)};
  const HANDLE file = CreateFileW(FromUtf8(setting).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(file, &later, nullptr, &later));
  CloseHandle(file);
  ASSERT_EQ(LastWriteOf(setting), tomorrow);

  ASSERT_EQ(Run("/L:" + PathIn(directory_, "fax-b.log"), {"TARNEL4D_HOME=" + home}).status, 0);
  EXPECT_GT(LastWriteOf(setting), tomorrow);
}

struct ExistingFile {
  const char* what;
  std::string contents;
  bool taken;  // as a log, appended to; else refused, unchanged
};

// An existing file is taken as a log only if it is one already (its first line is the library's)
// or empty: lines appended to anything else, a file of settings say, would damage it.
TEST_F(LibraryOnWindows, ExistingFileIsTakenAsALogOnlyIfItIsOne) {
  const std::string home = PathIn(directory_, "state");
  const std::vector<std::string> environment = {"TARNEL4D_HOME=" + home};
  ASSERT_EQ(Run("/L:" + PathIn(directory_, "first.log"), environment).status, 0);
  const std::vector<ExistingFile> cases = {
      {"a file of settings", "[fax]\r\nmodem=COM1\r\n", false},
      {"a debug log", "2026-12-11T12:00:00Z [4242] FaxEnableDebug(app 1, on, C:\\fax.log) ok\n",
       true},
      {"an empty file", "", true},
  };
  int count = 0;
  for (const ExistingFile& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = PathIn(directory_, "existing-" + std::to_string(++count) + ".log");
    std::ofstream(FromUtf8(path), std::ios::binary) << c.contents;
    const std::string setting = ReadFile(FromUtf8(PathIn(home, "setting")));
    const Outcome outcome = Run("/L:" + path, environment);
    const std::string text = ReadFile(FromUtf8(path));
    if (c.taken) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(text.substr(0, c.contents.size()), c.contents);
      EXPECT_NE(text.find("FaxEnableDebug(app 1, on, " + path + ") ok", c.contents.size()),
                std::string::npos)
          << text;
    } else {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err, RefusedLog(path, ERROR_FILE_EXISTS));
      EXPECT_EQ(text, c.contents);
      EXPECT_EQ(ReadFile(FromUtf8(PathIn(home, "setting"))), setting);
    }
  }
}

// The library's own files in the settings folder are no log, by any name the system takes for
// theirs: a line appended to the setting would leave no setting, one in the lock or a temporary
// would be lost or become the setting.
TEST_F(LibraryOnWindows, TheLibrarysOwnFilesAreNoLog) {
  const std::string home = PathIn(directory_, "tarnel4d-settings");  // with a short name of its own
  const std::vector<std::string> environment = {"TARNEL4D_HOME=" + home};
  const std::string log = PathIn(directory_, "fax.log");
  ASSERT_EQ(Run("/L:" + log, environment).status, 0);
  const std::string setting = ReadFile(FromUtf8(PathIn(home, "setting")));
  const std::string temporary = ".setting.4242.0123456789ab";
  for (const std::string& path :
       {PathIn(home, ".lock"), PathIn(home, "setting"), PathIn(home, "SETTING"),
        PathIn(home, temporary), PathIn(home, ".SETTING.4242.0123456789AB"),
        PathIn(home, "setting::$DATA"), "\\\\?\\" + PathIn(home, "setting"),
        PathIn(ShortPath(home), "setting"), ShortPath(PathIn(home, ".lock"))}) {
    const Outcome refused = Run("/L:" + path, environment);
    EXPECT_EQ(refused.status, 1) << path;
    EXPECT_EQ(refused.err, RefusedLog(path, ERROR_ACCESS_DENIED)) << path;
  }
  EXPECT_EQ(ReadFile(FromUtf8(PathIn(home, "setting"))), setting);
  EXPECT_EQ(ReadFile(FromUtf8(PathIn(home, ".lock"))), "");
  EXPECT_FALSE(fs::exists(FromUtf8(PathIn(home, temporary))));

  // A log of the user's whose name only looks like a temporary's is a log like any other, and
  // the switch after it leaves it.
  const std::string own = PathIn(home, ".setting.mylog.tmp");
  ASSERT_EQ(Run("/L:" + own, environment).status, 0);
  ASSERT_EQ(Run("/L:" + log, environment).status, 0);
  EXPECT_NE(ReadFile(FromUtf8(own)).find("FaxEnableDebug(app 1, on, " + own + ") ok"),
            std::string::npos);
}

// A named pipe's server with its one instance, waiting for a client.
class PipeServer {
 public:
  explicit PipeServer(const std::string& name)
      : pipe_(CreateNamedPipeW(FromUtf8("\\\\.\\pipe\\" + name).c_str(),
                               PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 0,
                               4096, 0, nullptr)) {
    connected_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    waiting_ = !ConnectNamedPipe(pipe_, &connected_) && GetLastError() == ERROR_IO_PENDING;
  }
  ~PipeServer() {
    CancelIo(pipe_);
    CloseHandle(pipe_);
    CloseHandle(connected_.hEvent);
  }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  bool Waiting() const { return waiting_; }
  bool SawAClient() const { return WaitForSingleObject(connected_.hEvent, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE pipe_;
  OVERLAPPED connected_{};
  bool waiting_ = false;
};

// A pipe's server would take a log opened on it, even for a moment, as its client, and have no
// instance left for the real one: a path that names a pipe, in any of its forms, is refused
// before anything is opened.
TEST_F(LibraryOnWindows, PipeAsLogIsRefusedUnopened) {
  const std::string home = PathIn(directory_, "state");
  const std::string name = "kestrovane-test-" + std::to_string(GetCurrentProcessId());
  for (const std::string& path :
       {"\\\\?\\pipe\\" + name, "\\\\.\\pipe\\" + name, "//?/pipe/" + name,
        "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\" + name, "\\\\localhost\\pipe\\" + name,
        "\\\\?\\UNC\\localhost\\PIPE\\" + name}) {
    const PipeServer server(name);
    ASSERT_TRUE(server.Waiting()) << GetLastError();
    const Outcome refused = Run("/L:" + path, {"TARNEL4D_HOME=" + home});
    EXPECT_EQ(refused.err, RefusedLog(path, ERROR_BAD_DEVICE)) << path;
    EXPECT_FALSE(server.SawAClient()) << path;
  }
  EXPECT_FALSE(fs::exists(FromUtf8(PathIn(home, "setting"))));
  // Nor is a pipe the settings folder: it is refused before anything opens it.
  const std::string pipe = "\\\\.\\pipe\\" + name;
  const PipeServer server(name);
  ASSERT_TRUE(server.Waiting()) << GetLastError();
  const Outcome refused = Run("/debug", {"TARNEL4D_HOME=" + pipe});
  EXPECT_EQ(refused.err, AsTextOutput("Kestrovane: could not enable debugging: " +
                                      SystemErrorText(ERROR_BAD_DEVICE) + "\n"));
  EXPECT_EQ(Run("", {"TARNEL4D_HOME=" + pipe}).status, 1);
  EXPECT_FALSE(server.SawAClient());
}

// Nor does the tool open a pipe whose path ends in its own name as it looks for the end of its
// program path, whatever route the path takes to the pipe.
TEST_F(LibraryOnWindows, ProgramPathThatLeadsToAPipeIsNotOpened) {
  for (const char* path :
       {"//./GLOBALROOT/Device/NamedPipe/Kestrovane.exe", R"(\\?\UNC\.\Global\pipe\Kestrovane.exe)",
        "//?/Global/pipe/Kestrovane.exe", R"(\\localhost\pipe\Kestrovane.exe)"}) {
    SCOPED_TRACE(path);
    const PipeServer server("Kestrovane.exe");
    ASSERT_TRUE(server.Waiting()) << GetLastError();
    Launch launch;
    launch.program = KESTROVANE;
    launch.commandLine = std::string(path) + " /?";
    launch.unicode = true;
    EXPECT_EQ(RunProcess(launch).status, 0);
    EXPECT_FALSE(server.SawAClient());
  }
}

bool CurrentUserSid(std::vector<unsigned char>& user) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user.resize(size);
  const bool got = GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  return got;
}

// The entries of path's access list that are not its own, or those that grant anybody but
// the user anything: "" when it grants the user alone, and nothing is inherited.
std::string ForeignAccess(const std::string& path, PSID user) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(FromUtf8(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "no security descriptor";
  }
  std::string found;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  if (!(control & SE_DACL_PROTECTED)) found += "inherits entries; ";
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    GetAce(dacl, i, reinterpret_cast<void**>(&ace));
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        !EqualSid(reinterpret_cast<PSID>(&ace->SidStart), user)) {
      found += "an entry for another; ";
    }
  }
  if (dacl == nullptr || dacl->AceCount == 0) found += "no entry for the user; ";
  LocalFree(descriptor);
  return found;
}

// Whether Wine keeps the security descriptors of files in directory: where it does not, every
// file reads back with the same made-up one.
bool KeepsSecurityDescriptors(const std::string& directory, PSID user) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1,
                                                       &descriptor, nullptr);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const std::string probe = PathIn(directory, "probe");
  CreateDirectoryW(FromUtf8(probe).c_str(), &attributes);
  LocalFree(descriptor);
  return ForeignAccess(probe, user) == "an entry for another; ";
}

TEST_F(LibraryOnWindows, FolderSettingAndNewLogAreTheUsersAlone) {
  std::vector<unsigned char> user;
  ASSERT_TRUE(CurrentUserSid(user));
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  if (!KeepsSecurityDescriptors(directory_, sid)) {
    GTEST_SKIP() << "Wine keeps no security descriptors in " << directory_;
  }
  const std::string home = PathIn(PathIn(directory_, "parent"), "state");
  const std::string log = PathIn(directory_, "fax.log");
  ASSERT_EQ(Run("/L:" + log, {"TARNEL4D_HOME=" + home}).status, 0);
  for (const std::string& path :
       {PathIn(directory_, "parent"), home, PathIn(home, "setting"), log}) {
    EXPECT_EQ(ForeignAccess(path, sid), "") << path;
  }
}

// A junction or symbolic link as the settings folder could send the setting anywhere.
TEST_F(LibraryOnWindows, ReparsePointAsSettingsFolderIsRefused) {
  const std::string real = PathIn(directory_, "real");
  const std::string link = PathIn(directory_, "link");
  fs::create_directory(real);
  CreateSymbolicLinkW(FromUtf8(link).c_str(), FromUtf8(real).c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW(FromUtf8(link).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "this system makes no symbolic link that it shows as one";
  }
  const Outcome refused = Run("/debug", {"TARNEL4D_HOME=" + link});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, AsTextOutput("Kestrovane: could not enable debugging: " +
                                      SystemErrorText(ERROR_CANT_RESOLVE_FILENAME) + "\n"));
  EXPECT_TRUE(fs::is_empty(real));
}

// Processes switching on and off while others register (and so read the setting) all the time.
TEST_F(LibraryOnWindows, ManyProcessesSwitchingAndRegisteringAtOnce) {
  constexpr int kSwitchers = 4;
  constexpr int kSwitches = 150;
  constexpr int kRegistrars = 2;
  constexpr int kRegistrations = 300;
  const std::string home = PathIn(directory_, "state");
  std::set<std::string> logs;
  std::vector<Launch> launches;
  for (int p = 0; p < kSwitchers + kRegistrars; ++p) {
    Launch launch;
    launch.program = SWITCH_LOOP;
    launch.environment = {std::string("TARNEL4D_HOME=") + home};
    if (p < kSwitchers) {
      const std::string log = PathIn(directory_, "fax-" + std::to_string(p) + ".log");
      logs.insert(log);
      launch.arguments = {"switch_loop", std::to_string(kSwitches), log};
    } else {
      launch.arguments = {"switch_loop", std::to_string(kRegistrations)};
    }
    launches.push_back(launch);
  }
  std::vector<Outcome> outcomes(launches.size());
  std::vector<std::thread> running;
  for (std::size_t i = 0; i < launches.size(); ++i) {
    running.emplace_back([&, i] { outcomes[i] = RunProcess(launches[i]); });
  }
  for (std::thread& thread : running) thread.join();
  for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.status, 0) << outcome.err;
  ExpectOneOf(home, logs, "utf-8");
  for (const std::string& log : logs) ExpectWholeLines(log);
  for (const auto& entry : fs::directory_iterator(home)) {
    EXPECT_NE(entry.path().filename().string().rfind(".setting.", 0), 0u) << entry.path();
  }
}

}  // namespace
