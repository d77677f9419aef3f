// The real libtarnel4d.so through its three calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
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

  // Switches on and off many times, each time checking that the new setting is modified later
  // than the one before.
  void ExpectEachSettingModifiedLater(int switches) {
    struct timespec last {};
    for (int i = 0; i < switches; ++i) {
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

  std::string directory_;
  std::string home_;
};

// A file system of the test's own at a directory, unmounted when the object goes.
class MountPoint {
 public:
  explicit MountPoint(std::string at) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
  }
  ~MountPoint() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  MountPoint(const MountPoint&) = delete;
  MountPoint& operator=(const MountPoint&) = delete;

  // A tmpfs with the given options, or another file system of the kernel's; false where the
  // machine does not let the test mount one.
  bool MountTmpfs(const char* options, const char* type = "tmpfs") {
    mounted_ = mount(type, at_.c_str(), type, 0, options) == 0;
    return mounted_;
  }

  // An ext4 file system made in image, whose 128-byte inodes keep times in whole seconds only,
  // mounted through a loop device; false where the system's tools cannot make or mount it.
  bool MountWholeSecondsImage(const std::string& image) {
    const std::string command = "PATH=\"$PATH:/usr/sbin:/sbin\"; truncate -s 16M '" + image +
                                "' && mkfs.ext4 -q -F -I 128 '" + image +
                                "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + at_ +
                                "' 2>/dev/null";
    mounted_ = std::system(command.c_str()) == 0;
    return mounted_;
  }

 private:
  std::string at_;
  bool mounted_ = false;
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

// Switching from one log to another ends the one that was in use with a line naming the next.
TEST_F(Tarnel4d, ASwitchToAnotherLogEndsTheOldOneWithItsName) {
  const std::string first = directory_ + "/first.log";
  const std::string second = directory_ + "/second.log";
  ASSERT_TRUE(Switch(1, first.c_str()));
  ASSERT_TRUE(Switch(1, second.c_str()));
  ASSERT_TRUE(Switch(1, second.c_str()));  // the same log again: nothing more in the first
  const std::string text = ReadFile(first);
  const std::string last = ", on, " + second + ") ok, logging goes on in " + second + "\n";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
  EXPECT_EQ(ReadFile(second).find("logging goes on in"), std::string::npos);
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

// A switch made by another process, as the tool makes it; with noRoom, one whose file size limit
// lets it write nothing.
void SwitchElsewhere(int32_t enable, const char* logPath, bool noRoom = false) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit nothing{0, 0};
    if (noRoom) setrlimit(RLIMIT_FSIZE, &nothing);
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
TEST_F(Tarnel4d, EachSettingIsModifiedLaterThanTheOneBefore) { ExpectEachSettingModifiedLater(20); }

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

// The whole-seconds file system: a process that read one setting follows every later switch,
// however quickly they come, even where a new setting takes the number of a file that went and
// the time of the one before; and each new setting is still modified later than the one before.
TEST_F(Tarnel4d, WholeSecondTimesHideNoSwitch) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system image needs root";
  MountPoint image(directory_ + "/ext");
  if (!image.MountWholeSecondsImage(directory_ + "/image")) {
    GTEST_SKIP() << "this machine cannot make and loop-mount an ext4 image";
  }
  home_ = directory_ + "/ext/state";
  setenv("TARNEL4D_HOME", home_.c_str(), 1);
  const std::string logs[] = {directory_ + "/a.log", directory_ + "/b.log", directory_ + "/c.log"};
  // All in one second, so that the times tell none of the settings apart.
  const auto startOfASecond = [] {
    for (int waited = 0; waited < 200; ++waited) {
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      if (now.tv_nsec < 100000000) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  startOfASecond();
  SwitchElsewhere(1, logs[0].c_str());
  const FaxAppHandle app = FaxRegisterApp(0, 0);  // reads the setting that names a.log
  SwitchElsewhere(1, logs[1].c_str());
  SwitchElsewhere(1, logs[2].c_str());
  ASSERT_NE(FaxUnregisterApp(app), 0);
  const std::string unregistered = "FaxUnregisterApp(app " + std::to_string(app) + ") ok";
  EXPECT_EQ(LinesOfThisProcess(logs[0], "FaxRegisterApp"), 1u);
  EXPECT_EQ(LinesOfThisProcess(logs[0], unregistered), 0u) << "logged to a replaced setting's log";
  EXPECT_EQ(LinesOfThisProcess(logs[2], unregistered), 1u);
  ExpectEachSettingModifiedLater(6);

  // An off with no room for its setting removes it; a switch in the same second that brings back
  // the removed file's number, size and time is followed still.
  home_ = directory_ + "/ext/removed";
  setenv("TARNEL4D_HOME", home_.c_str(), 1);
  const std::string sameLength[] = {directory_ + "/d.log", directory_ + "/e.log"};
  startOfASecond();
  SwitchElsewhere(1, sameLength[0].c_str());
  const FaxAppHandle reader = FaxRegisterApp(0, 0);  // reads the setting that names d.log
  SwitchElsewhere(0, nullptr, true);
  ASSERT_FALSE(std::filesystem::exists(home_ + "/setting"));
  SwitchElsewhere(1, sameLength[1].c_str());
  ASSERT_NE(FaxUnregisterApp(reader), 0);
  const std::string readerUnregistered = "FaxUnregisterApp(app " + std::to_string(reader) + ") ok";
  EXPECT_EQ(LinesOfThisProcess(sameLength[0], readerUnregistered), 0u) << "logged after the off";
  EXPECT_EQ(LinesOfThisProcess(sameLength[1], readerUnregistered), 1u);
}

// A line cut short at a limit (here a full disk) stays as it was cut: taking it back could take
// away a line another process appended meanwhile. Once there is room again, the process's next
// line to that log begins on a line of its own, also when the cut line was a switch's to the same
// log by another spelling of its path, which failed for it.
TEST_F(Tarnel4d, LineAfterACutOneBeginsOnALineOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  MountPoint logs(directory_ + "/logs");
  if (!logs.MountTmpfs("size=32k,mode=0700")) GTEST_SKIP() << "could not mount a tmpfs";
  for (const int round : {0, 1, 2}) {
    const bool bySwitch = round == 1;
    const bool emptied = round == 2;  // since the cut, as a rotation that copies it away does
    SCOPED_TRACE(bySwitch ? "a switch's line, to logs/./" : emptied ? "emptied" : "a call's line");
    const std::string name = bySwitch ? "switched.log" : emptied ? "emptied.log" : "fax.log";
    const std::string log = directory_ + "/logs/" + name;
    ASSERT_TRUE(Switch(1, log.c_str()));
    FaxAppHandle app = bySwitch ? FaxRegisterApp(0, 0) : 0;
    // Room for this many more bytes in the log's last page, and for nothing anywhere else.
    const std::size_t room = bySwitch ? 20 : 5;
    const std::size_t size = ReadFile(log).size();
    ASSERT_LT(size % 4096, 4096u - room - 1);
    const std::size_t padded = size + (4096 - size % 4096) - room;
    std::ofstream(log, std::ios::app) << std::string(padded - size - 1, 'x') << '\n';
    ASSERT_EQ(ReadFile(log).size(), padded);
    const std::string filler = directory_ + "/logs/filler";
    const int fill = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fill, 0);
    const std::string block(4096, 'f');
    for (std::size_t chunk : {std::size_t{4096}, std::size_t{1}}) {
      while (write(fill, block.data(), chunk) > 0) {
      }
    }
    close(fill);
    if (bySwitch) {  // its first line is cut after 20 bytes, and the setting before is put back
      errno = 0;
      EXPECT_EQ(FaxEnableDebug(app, 1, (directory_ + "/logs/./" + name).c_str()), 0);
      EXPECT_EQ(errno, ENOSPC);
      EXPECT_NE(ReadFile(home_ + "/setting").find(log), std::string::npos);
    } else {
      app = FaxRegisterApp(0, 0);  // its line is cut after 5 bytes
      ASSERT_NE(app, 0u);
    }
    ASSERT_EQ(unlink(filler.c_str()), 0);
    if (emptied) {
      ASSERT_EQ(truncate(log.c_str(), 0), 0);
    }
    ASSERT_NE(FaxUnregisterApp(app), 0);
    const std::string text = ReadFile(log);
    if (emptied) {  // no cut before it there: the file begins with a whole line
      EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT[^\n]* ok\n)"))) << text;
      continue;
    }
    const std::string after = text.substr(std::min(padded, text.size()));
    const std::string cut = bySwitch ? R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)" : R"(\d{4}-)";
    const std::regex cutThenWhole(
        cut + R"(\n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[\d+\] FaxUnregisterApp\(app \d+\) ok\n)");
    EXPECT_TRUE(std::regex_match(after, cutThenWhole)) << after;
  }
}

// How many wait for the lock on path, as /proc/locks shows them.
int WaitersForTheLock(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return 0;
  const std::string inode = ":" + std::to_string(status.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  int waiters = 0;
  for (std::string line; std::getline(locks, line);) {
    waiters += line.find("->") != std::string::npos && line.find(inode) != std::string::npos;
  }
  return waiters;
}

bool SomeoneWaitsForTheLock(const std::string& path) { return WaitersForTheLock(path) > 0; }

// A switch that waits for another process's switch holds up no other call of the process, in any
// thread, whether logging is off or on, nor a fork.
TEST_F(Tarnel4d, CallsAndForksGoOnWhileASwitchWaitsForTheLock) {
  std::filesystem::create_directories(home_);
  ASSERT_EQ(chmod(home_.c_str(), 0700), 0);
  const std::string lock = home_ + "/.lock";
  const std::string logs[] = {directory_ + "/first.log", directory_ + "/second.log"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "logging off" : "logging on");
    const int held = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);  // another switch's
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::thread switcher([this, &logs, round] { Switch(1, logs[round].c_str()); });
    for (int waited = 0; waited < 1000 && !SomeoneWaitsForTheLock(lock); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::atomic<bool> done{false};
    std::atomic<bool> called{false};
    std::atomic<int> forked{-1};
    std::thread caller([&done, &called, &forked] {
      const FaxAppHandle app = FaxRegisterApp(0, 0);
      called = app != 0 && FaxUnregisterApp(app) != 0;
      const pid_t child = fork();
      if (child == 0) _exit(0);
      int status = -1;
      waitpid(child, &status, 0);
      forked = status;
      done = true;
    });
    for (int waited = 0; waited < 1000 && !done; ++waited) {  // 10 seconds at most
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool doneWhileHeld = done;
    close(held);  // lets the switch go, so that the test ends either way
    caller.join();
    switcher.join();
    EXPECT_TRUE(doneWhileHeld) << "the calls and the fork waited for the lock";
    EXPECT_TRUE(called);
    EXPECT_EQ(forked, 0);
  }
  // Logging on: the switching thread's registration and the other thread's went to first.log.
  EXPECT_EQ(LinesOfThisProcess(logs[0], "FaxRegisterApp"), 2u);
}

// A child forked while switches of its parent wait for the lock, however many, holds no descriptor
// of the lock: should the parent die half-way through a switch, the child would keep every switch
// waiting.
TEST_F(Tarnel4d, AChildForkedWhileASwitchWaitsHoldsNoLock) {
  std::filesystem::create_directories(home_);
  ASSERT_EQ(chmod(home_.c_str(), 0700), 0);
  const std::string lock = home_ + "/.lock";
  const int held = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);  // another switch's
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  struct stat locked;
  ASSERT_EQ(fstat(held, &locked), 0);
  const pid_t parent = fork();
  if (parent == 0) {
    alarm(30);  // ends it, should the fork wait for the switch
    close(held);
    constexpr int kSwitches = 20;
    for (int i = 0; i < kSwitches; ++i) {
      std::thread([this] { Switch(1, (directory_ + "/fax.log").c_str()); }).detach();
    }
    for (int waited = 0; waited < 1000 && WaitersForTheLock(lock) < kSwitches; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const pid_t child = fork();
    if (child == 0) {  // 1 when one of its descriptors is the lock file
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat status;
        if (stat(entry.path().c_str(), &status) == 0 && status.st_dev == locked.st_dev &&
            status.st_ino == locked.st_ino) {
          _exit(1);
        }
      }
      _exit(0);
    }
    int status = -1;
    for (int waited = 0; waited < 1000 && waitpid(child, &status, WNOHANG) == 0; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status)) kill(child, SIGKILL);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
  }
  int status = -1;
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  close(held);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child holds the lock file open";
}

struct ExistingFile {
  const char* what;
  std::string contents;
  bool taken;  // as a log, appended to; else refused, unchanged
};

// An existing file is taken as a log only if it is one already (its first line is the library's),
// or empty: anything else (a file of settings, say) would be damaged by the lines.
TEST_F(Tarnel4d, ExistingFileIsTakenAsALogOnlyIfItIsOne) {
  ASSERT_TRUE(Switch(1, (directory_ + "/first.log").c_str()));
  const std::vector<ExistingFile> cases = {
      {"a file of settings", "root:x:0:0:root:/root:/bin/sh\n", false},
      {"a line dated as a log's, of something else", "2026-12-11T12:00:00Z [4242] backup done\n",
       false},
      {"a debug log", "2026-12-11T12:00:00Z [4242] FaxEnableDebug(app 1, on, /tmp/fax.log) ok\n",
       true},
      {"an empty file", "", true},
      {"a time alone, as a log line begins", "2024-05-01T10:00:00Z", false},
      {"a digit alone", "7", false},
  };
  int count = 0;
  for (const ExistingFile& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = directory_ + "/existing-" + std::to_string(++count) + ".log";
    WriteFile(path, c.contents);
    const std::string setting = ReadFile(home_ + "/setting");
    errno = 0;
    const bool switched = Switch(1, path.c_str());
    const int reason = errno;
    const std::string text = ReadFile(path);
    if (c.taken) {
      EXPECT_TRUE(switched);
      EXPECT_EQ(text.substr(0, c.contents.size()), c.contents);
      EXPECT_NE(text.find("FaxEnableDebug(app ", c.contents.size()), std::string::npos) << text;
    } else {
      EXPECT_FALSE(switched);
      EXPECT_EQ(reason, EEXIST);
      EXPECT_EQ(text, c.contents);
      EXPECT_EQ(ReadFile(home_ + "/setting"), setting);
    }
  }
  // A file of the kernel's that says 0 for its size yet holds text: this process's own name.
  const std::string name = "/proc/" + std::to_string(getpid()) + "/comm";
  const std::string named = ReadFile(name);
  errno = 0;
  EXPECT_FALSE(Switch(1, name.c_str()));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ReadFile(name), named) << "the process was renamed";
  prctl(PR_SET_NAME, named.substr(0, named.find('\n')).c_str());
  // A message queue would be made for the log's name, and left behind.
  MountPoint queues(directory_ + "/queues");
  if (geteuid() == 0 && queues.MountTmpfs(nullptr, "mqueue")) {
    const std::string queue = directory_ + "/queues/fax-" + std::to_string(getpid()) + ".log";
    errno = 0;
    EXPECT_FALSE(Switch(1, queue.c_str()));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(std::filesystem::exists(queue)) << "a queue was left behind";
    std::filesystem::remove(queue);
  }
  EXPECT_TRUE(Switch(1, "/dev/null"));
  EXPECT_NE(ReadFile(home_ + "/setting").find("/dev/null"), std::string::npos);
}

// The setting, the lock and the temporaries are known by their names in any directory, not only
// in the settings directory in force: a switch cannot name another one's setting as its log.
TEST_F(Tarnel4d, TheLibrarysOwnFileNamesAreNoLogInAnyDirectory) {
  const std::string other = directory_ + "/other";
  setenv("TARNEL4D_HOME", other.c_str(), 1);
  ASSERT_TRUE(Switch(1, (directory_ + "/other.log").c_str()));
  const std::string otherSetting = ReadFile(other + "/setting");
  setenv("TARNEL4D_HOME", home_.c_str(), 1);
  ASSERT_TRUE(Switch(0, nullptr));
  const std::string setting = ReadFile(home_ + "/setting");
  for (const std::string& path :
       {other + "/setting", other + "/.lock", other + "/.setting.12345.0123456789ab",
        directory_ + "/setting"}) {
    errno = 0;
    EXPECT_FALSE(Switch(1, path.c_str())) << path;
    EXPECT_EQ(errno, EINVAL) << path;
    EXPECT_EQ(ReadFile(home_ + "/setting"), setting) << path;
  }
  EXPECT_EQ(ReadFile(other + "/setting"), otherSetting) << "another settings directory's setting";
  EXPECT_EQ(Entries(other), (std::vector<std::string>{".lock", "setting"}));
  EXPECT_FALSE(std::filesystem::exists(directory_ + "/setting"));
}

// A running process stops following the setting once its settings directory, or a directory on
// the way to it, is open to others, who could have put any setting there: it logs no more.
TEST_F(Tarnel4d, ProcessStopsLoggingOnceTheSettingsDirectoryIsOpenToOthers) {
  const std::string log = directory_ + "/fax.log";
  const std::string parent = directory_ + "/parent";
  home_ = parent + "/state";
  setenv("TARNEL4D_HOME", home_.c_str(), 1);
  for (const auto& [opened, mode] : {std::pair{home_, 0777}, {home_, 0757}, {parent, 0777}}) {
    SCOPED_TRACE(testing::Message() << opened << " mode 0" << std::oct << mode);
    ASSERT_TRUE(Switch(1, log.c_str()));
    const std::size_t registered = LinesOfThisProcess(log, "FaxRegisterApp");
    const FaxAppHandle app = FaxRegisterApp(0, 0);
    ASSERT_EQ(LinesOfThisProcess(log, "FaxRegisterApp"), registered + 1);
    ASSERT_EQ(chmod(opened.c_str(), mode), 0);
    const std::string before = ReadFile(log);
    EXPECT_NE(FaxUnregisterApp(app), 0);
    EXPECT_NE(FaxUnregisterApp(FaxRegisterApp(0, 0)), 0);
    EXPECT_EQ(ReadFile(log), before) << "logged after the directory was opened to others";
    ASSERT_EQ(chmod(opened.c_str(), 0700), 0);
  }
}

}  // namespace
