// The real libtarnel4d.so through its three calls.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tool/fax_library.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

mode_t ModeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

class Tarnel4d : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnel4d-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    home_ = directory_ + "/state";
    setenv("TARNEL4D_HOME", home_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // One registration, one switch, one unregistration, as the tool makes them.
  bool Switch(int32_t enable, const char* logPath) {
    const FaxAppHandle app = FaxRegisterApp(0, 0);
    EXPECT_NE(app, 0u);
    const bool switched = FaxEnableDebug(app, enable, logPath) != 0;
    const int reason = errno;
    EXPECT_NE(FaxUnregisterApp(app), 0);
    errno = reason;
    return switched;
  }

  std::string directory_;
  std::string home_;
};

TEST_F(Tarnel4d, HandlesAreDistinctNonZeroAndLiveUntilUnregistered) {
  const FaxAppHandle first = FaxRegisterApp(0, 0);
  const FaxAppHandle second = FaxRegisterApp(0, 0);
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  EXPECT_NE(FaxUnregisterApp(first), 0);
  errno = 0;
  EXPECT_EQ(FaxUnregisterApp(first), 0);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(FaxEnableDebug(first, 0, nullptr), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_NE(FaxUnregisterApp(second), 0);
}

TEST_F(Tarnel4d, UnknownHandlesAndReservedValuesAreRefused) {
  for (const auto& [reserved1, reserved2] : {std::pair{1u, 0u}, {0u, 1u}, {7u, 9u}}) {
    errno = 0;
    EXPECT_EQ(FaxRegisterApp(reserved1, reserved2), 0u);
    EXPECT_EQ(errno, EINVAL);
  }
  for (FaxAppHandle unknown : {0u, 0xFFFFFFFFu}) {
    errno = 0;
    EXPECT_EQ(FaxEnableDebug(unknown, 1, nullptr), 0);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(FaxUnregisterApp(unknown), 0);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_FALSE(std::ifstream(home_ + "/setting").good()) << "a refused call changed the setting";
}

TEST_F(Tarnel4d, RegistrationIsThreadSafe) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<FaxAppHandle>> handles(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&handles, t] {
      for (int i = 0; i < kPerThread; ++i) handles[t].push_back(FaxRegisterApp(0, 0));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<FaxAppHandle> distinct;
  for (const auto& list : handles) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(distinct.count(0), 0u);
  for (FaxAppHandle app : distinct) ASSERT_NE(FaxUnregisterApp(app), 0);
}

TEST_F(Tarnel4d, SettingAndLogAreForTheUserAlone) {
  const std::string log = directory_ + "/fax.log";
  ASSERT_TRUE(Switch(1, log.c_str()));
  EXPECT_EQ(ModeOf(home_), 0700u);
  EXPECT_EQ(ModeOf(home_ + "/setting"), 0600u);
  EXPECT_EQ(ModeOf(home_ + "/.lock"), 0600u);
  EXPECT_EQ(ModeOf(log), 0600u);
  EXPECT_EQ(Entries(home_), (std::vector<std::string>{".lock", "setting"}));
}

TEST_F(Tarnel4d, EveryCallIsLoggedWhileLoggingIsOn) {
  const std::string log = directory_ + "/fax.log";
  ASSERT_TRUE(Switch(1, log.c_str()));
  ASSERT_TRUE(Switch(0, nullptr));
  ASSERT_TRUE(Switch(0, nullptr));
  const std::string text = ReadFile(log);
  for (const char* expected :
       {"FaxEnableDebug(app ", ", on, ", ") ok\n", "FaxRegisterApp(0, 0) app ",
        "FaxEnableDebug(app ", ", off) ok, debug logging is off\n"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in\n" << text;
  }
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 4u) << text;  // nothing after switching off
}

TEST_F(Tarnel4d, SymbolicLinkAsLogIsRefusedAndTheSettingStays) {
  const std::string log = directory_ + "/fax.log";
  ASSERT_TRUE(Switch(1, log.c_str()));
  const std::string setting = ReadFile(home_ + "/setting");
  const std::string link = directory_ + "/link.log";
  ASSERT_EQ(symlink(log.c_str(), link.c_str()), 0);
  errno = 0;
  EXPECT_FALSE(Switch(1, link.c_str()));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(ReadFile(home_ + "/setting"), setting);
  EXPECT_EQ(Entries(home_), (std::vector<std::string>{".lock", "setting"}));
}

TEST_F(Tarnel4d, LogThatCannotBeOpenedLeavesNoFileBehind) {
  for (const std::string& bad : {directory_ + "/missing/fax.log", directory_}) {
    errno = 0;
    EXPECT_FALSE(Switch(1, bad.c_str()));
    EXPECT_NE(errno, 0);
  }
  EXPECT_FALSE(std::ifstream(home_ + "/setting").good());
}

TEST_F(Tarnel4d, SettingThatCannotBeKeptRemovesTheNewLog) {
  WriteFile(directory_ + "/not-a-directory", "x");
  setenv("TARNEL4D_HOME", (directory_ + "/not-a-directory/state").c_str(), 1);
  const std::string log = directory_ + "/fax.log";
  errno = 0;
  EXPECT_FALSE(Switch(1, log.c_str()));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(std::ifstream(log).good());
}

TEST_F(Tarnel4d, UnreadableOrCorruptSettingCountsAsOff) {
  const std::string log = directory_ + "/fax.log";
  ASSERT_TRUE(Switch(1, log.c_str()));
  const std::string whole = ReadFile(home_ + "/setting");
  const std::string before = ReadFile(log);
  for (const std::string& damaged :
       {whole.substr(0, whole.size() - 1), std::string("garbage\n"), std::string(), whole + "x"}) {
    WriteFile(home_ + "/setting", damaged);
    ASSERT_TRUE(Switch(0, nullptr));  // off already: nothing is written to the old log
    EXPECT_EQ(ReadFile(log), before);
    WriteFile(home_ + "/setting", whole);
  }
  ASSERT_TRUE(Switch(1, log.c_str()));  // the next switch replaces a damaged setting
}

TEST_F(Tarnel4d, SettingOfAnotherUserCountsAsOff) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string log = directory_ + "/fax.log";
  ASSERT_TRUE(Switch(1, log.c_str()));
  const std::string before = ReadFile(log);
  ASSERT_EQ(chown((home_ + "/setting").c_str(), 61002, 61002), 0);
  ASSERT_TRUE(Switch(0, nullptr));  // off already: nothing is written to the log it names
  EXPECT_EQ(ReadFile(log), before);
}

TEST_F(Tarnel4d, EmptyOrMissingPathLogsToTheDefaultLog) {
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    ASSERT_TRUE(Switch(1, path));
    EXPECT_NE(ReadFile(home_ + "/debug.log").find("ok, logging to " + home_ + "/debug.log\n"),
              std::string::npos);
  }
}

struct DirectoryCase {
  const char* tarnel4dHome;
  const char* xdgStateHome;
  const char* home;
  const char* expected;  // relative to the test's directory
};

TEST_F(Tarnel4d, SettingsDirectoryFollowsTheEnvironment) {
  const std::string d = directory_;
  const DirectoryCase cases[] = {
      {"own", "xdg", "home", "own"},
      {nullptr, "xdg", "home", "xdg/tarnel4d"},
      {"", "", "home", "home/.local/state/tarnel4d"},
      {nullptr, "relative/ignored", "home", "home/.local/state/tarnel4d"},
  };
  for (const DirectoryCase& c : cases) {
    auto set = [&d](const char* name, const char* value) {
      if (value == nullptr) {
        unsetenv(name);
      } else {
        const std::string absolute = *value && *value != 'r' ? d + "/" + value : value;
        setenv(name, absolute.c_str(), 1);
      }
    };
    set("TARNEL4D_HOME", c.tarnel4dHome);
    set("XDG_STATE_HOME", c.xdgStateHome);
    set("HOME", c.home);
    ASSERT_TRUE(Switch(1, nullptr));
    EXPECT_TRUE(std::ifstream(d + "/" + c.expected + "/setting").good()) << c.expected;
  }
}

}  // namespace

namespace {

// Lines that this process wrote, by the process id each line carries.
std::size_t LinesOfThisProcess(const std::string& log, const std::string& call) {
  const std::string text = ReadFile(log);
  const std::string mark = "[" + std::to_string(getpid()) + "] " + call;
  std::size_t count = 0;
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    ++count;
  }
  return count;
}

// A switch made by another process, as the tool makes it.
void SwitchElsewhere(int32_t enable, const char* logPath) {
  const pid_t child = fork();
  if (child == 0) {
    const FaxAppHandle app = FaxRegisterApp(0, 0);
    const bool switched = FaxEnableDebug(app, enable, logPath) != 0;
    _exit(switched && FaxUnregisterApp(app) != 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
}

TEST_F(Tarnel4d, ASwitchReachesAProcessAlreadyRunning) {
  const std::string first = directory_ + "/first.log";
  const std::string second = directory_ + "/second.log";
  ASSERT_TRUE(Switch(1, first.c_str()));
  const FaxAppHandle app = FaxRegisterApp(0, 0);  // while the first log is in use
  SwitchElsewhere(1, second.c_str());
  const FaxAppHandle other = FaxRegisterApp(0, 0);
  SwitchElsewhere(0, nullptr);
  ASSERT_NE(FaxUnregisterApp(other), 0);
  ASSERT_NE(FaxUnregisterApp(app), 0);
  EXPECT_EQ(LinesOfThisProcess(first, "FaxRegisterApp"), 1u);   // app's
  EXPECT_EQ(LinesOfThisProcess(second, "FaxRegisterApp"), 1u);  // other's
  EXPECT_EQ(LinesOfThisProcess(first, "FaxUnregisterApp(app " + std::to_string(other)), 0u);
  EXPECT_EQ(LinesOfThisProcess(second, "FaxUnregisterApp"), 0u) << "logged after the switch off";
}

// One thread calls the library all the time while another forks: each child must find the
// library free.
TEST_F(Tarnel4d, AChildCanCallTheLibraryAfterFork) {
  ASSERT_TRUE(Switch(1, (directory_ + "/fax.log").c_str()));
  std::atomic<bool> stop{false};
  std::thread caller([&stop] {
    while (!stop) FaxUnregisterApp(FaxRegisterApp(0, 0));
  });
  int stuck = 0;
  for (int i = 0; i < 200 && stuck == 0; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      alarm(5);
      _exit(FaxUnregisterApp(FaxRegisterApp(0, 0)) != 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    stuck += status != 0;
  }
  stop = true;
  caller.join();
  EXPECT_EQ(stuck, 0) << "children that could not call the library";
}

// The setting, the lock and the temporaries are the library's own, whatever a switch names; a
// file of the user's that merely looks like a temporary is a log like any other, and stays.
TEST_F(Tarnel4d, TheLibrarysOwnFilesAreNoLog) {
  ASSERT_TRUE(Switch(1, (directory_ + "/fax.log").c_str()));
  const std::string setting = ReadFile(home_ + "/setting");
  for (const std::string name : {"setting", ".lock", ".setting.12345.0123456789ab"}) {
    errno = 0;
    EXPECT_FALSE(Switch(1, (home_ + "/" + name).c_str())) << name;
    EXPECT_EQ(errno, EINVAL) << name;
    EXPECT_EQ(ReadFile(home_ + "/setting"), setting) << name;
  }
  EXPECT_EQ(Entries(home_), (std::vector<std::string>{".lock", "setting"}));
  const std::string mine = home_ + "/.setting.mylog";
  ASSERT_TRUE(Switch(1, mine.c_str()));
  ASSERT_TRUE(Switch(0, nullptr));
  EXPECT_NE(ReadFile(mine).find("debug logging is off"), std::string::npos);
}

// A symbolic link in the settings directory is never followed: what it points at stays as it was.
TEST_F(Tarnel4d, LinksInTheSettingsDirectoryAreNotFollowed) {
  ASSERT_TRUE(Switch(0, nullptr));
  for (const std::string name : {".lock", "setting"}) {
    SCOPED_TRACE(name);
    const std::string target = directory_ + "/target-of" + name;
    WriteFile(target, "not the library's\n");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    std::filesystem::remove(home_ + "/" + name);
    ASSERT_EQ(symlink(target.c_str(), (home_ + "/" + name).c_str()), 0);
    Switch(1, (directory_ + "/fax.log").c_str());
    Switch(0, nullptr);
    EXPECT_EQ(ReadFile(target), "not the library's\n");
    EXPECT_EQ(ModeOf(target), 0644u);
    std::filesystem::remove(home_ + "/" + name);
  }
}

// Calls tell a replaced setting from the one they read by its stamp, times included: each new
// setting is modified later than the one before, however quickly the switches follow.
TEST_F(Tarnel4d, EachSettingIsModifiedLaterThanTheOneBefore) {
  struct timespec last {};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(Switch(i % 2, (directory_ + "/fax.log").c_str()));
    struct stat status;
    ASSERT_EQ(stat((home_ + "/setting").c_str(), &status), 0);
    const struct timespec now = status.st_mtim;
    EXPECT_TRUE(now.tv_sec > last.tv_sec ||
                (now.tv_sec == last.tv_sec && now.tv_nsec > last.tv_nsec))
        << "switch " << i;
    last = now;
  }
}

// No room under the process's file size limit even for the new setting: the switch fails with
// the reason, the process goes on, and nothing it began is left.
TEST_F(Tarnel4d, NoRoomForTheSettingUnderTheFileSizeLimit) {
  ASSERT_TRUE(Switch(0, nullptr));
  const std::string setting = ReadFile(home_ + "/setting");
  const std::string log = directory_ + "/fax.log";
  const pid_t child = fork();
  if (child == 0) {
    const rlimit nothing{0, 0};
    setrlimit(RLIMIT_FSIZE, &nothing);
    errno = 0;
    const bool switched = Switch(1, log.c_str());
    _exit(!switched && errno == EFBIG ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ReadFile(home_ + "/setting"), setting);
  EXPECT_EQ(Entries(home_), (std::vector<std::string>{".lock", "setting"}));
  EXPECT_FALSE(std::ifstream(log).good());
}

}  // namespace
