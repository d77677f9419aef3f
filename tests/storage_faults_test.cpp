// The real tool and library when the storage fails them: each fault either works or gives a
// line on standard error and status 1; the previous setting stays whole and readable, and no
// temporary file is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tarnel4d/debug_setting.h"
#include "tests/log_lines.h"
#include "tests/process.h"
#include "tool/fax_library.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// A small tmpfs of the test's own, for faults a root user cannot otherwise meet; like any
// settings directory, it is for its owner alone.
class SmallFilesystem {
 public:
  explicit SmallFilesystem(const std::string& at, const char* options = "size=64k,mode=0700")
      : at_(at) {
    fs::create_directories(at);
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
  }
  ~SmallFilesystem() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool MakeReadOnly() {
    return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  // Fills the filesystem to the last byte.
  void Fill() {
    std::ofstream filler(at_ + "/filler", std::ios::binary);
    const std::string block(512, 'x');
    while (filler.write(block.data(), block.size())) {
    }
    std::ofstream(at_ + "/filler", std::ios::app) << 'x';
  }

 private:
  std::string at_;
  bool mounted_ = false;
};

class StorageFault : public testing::Test {
 protected:
  Outcome RunTool(const std::vector<std::string>& arguments,
                  std::vector<std::string> environment = {}) {
    return RunProcess(ToolLaunch(arguments, environment));
  }

  Launch ToolLaunch(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
    std::vector<std::string> all = {"TARNEL4D_HOME=" + home_, "LC_ALL=C"};
    all.insert(all.end(), environment.begin(), environment.end());
    return LaunchOfTool(KESTROVANE, arguments, all);
  }

  // The build may lie where a run cannot reach it (a clone in /root, hidden from another user
  // or by a tmpfs over the home): such runs use a copy of the tool and its library, laid out as
  // in the build, inside the test's own directory.
  std::string CopyOfTheTool() {
    const fs::path built(KESTROVANE);
    const fs::path library = built.parent_path().parent_path() / "lib" / "libtarnel4d.so.1";
    const std::string copy = directory_ + "/tool/bin/kestrovane";
    fs::create_directories(directory_ + "/tool/bin");
    fs::create_directories(directory_ + "/tool/lib");
    fs::copy_file(built, copy);
    fs::copy_file(library, directory_ + "/tool/lib/libtarnel4d.so.1");
    return copy;
  }

  // Switches logging on to old.log, the setting every fault must leave intact.
  void SetUpPreviousSetting() {
    ASSERT_EQ(RunTool({"/L:" + directory_ + "/old.log"}).status, 0);
    previous_ = ReadFile(home_ + "/setting");
    ASSERT_FALSE(previous_.empty());
  }

  void ExpectFailure(const Outcome& outcome, const std::string& whatFailed,
                     const std::string& reason) {
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "Kestrovane V 1.0\n");
    EXPECT_EQ(outcome.err, "Kestrovane: " + whatFailed + ": " + reason + "\n");
  }

  void ExpectPreviousSettingAndNoTemporaries() {
    EXPECT_EQ(ReadFile(home_ + "/setting"), previous_);
    ExpectNoTemporaries();
  }

  std::string Traced(const std::vector<std::string>& arguments, const std::string& calls);

  void ExpectNoTemporaries() {
    if (!fs::is_directory(home_)) return;
    for (const auto& entry : fs::directory_iterator(home_)) {
      EXPECT_NE(entry.path().filename().string().rfind(".setting.", 0), 0u) << entry.path();
    }
  }

  TemporaryDirectory temporary_;
  std::string directory_ = temporary_.path();
  std::string home_ = directory_ + "/state";
  std::string previous_;
};

TEST_F(StorageFault, SettingsDirectoryReadOnly) {
  SmallFilesystem state(home_);
  if (!state.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  SetUpPreviousSetting();
  ASSERT_TRUE(state.MakeReadOnly());
  const std::string log = directory_ + "/new.log";
  ExpectFailure(RunTool({"/L:" + log}), "could not enable debugging to " + log,
                "Read-only file system");
  EXPECT_FALSE(fs::exists(log)) << "a log was left behind for a setting that was not kept";
  ExpectFailure(RunTool({}), "could not disable debugging", "Read-only file system");
  ExpectPreviousSettingAndNoTemporaries();
}

TEST_F(StorageFault, SettingsDirectoryNotCreatable) {
  SmallFilesystem parent(directory_ + "/ro");
  if (!parent.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  ASSERT_TRUE(parent.MakeReadOnly());
  home_ = directory_ + "/ro/state";
  ExpectFailure(RunTool({"/debug"}), "could not enable debugging", "Read-only file system");
  EXPECT_FALSE(fs::exists(home_));
}

TEST_F(StorageFault, DiskFullAtTheSetting) {
  SmallFilesystem state(home_);
  if (!state.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  SetUpPreviousSetting();
  state.Fill();
  const std::string log = directory_ + "/new.log";
  ExpectFailure(RunTool({"/L:" + log}), "could not enable debugging to " + log,
                "No space left on device");
  ExpectPreviousSettingAndNoTemporaries();
}

TEST_F(StorageFault, DiskFullAtTheLog) {
  SetUpPreviousSetting();
  SmallFilesystem logs(directory_ + "/logs");
  if (!logs.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  logs.Fill();
  const std::string log = directory_ + "/logs/fax.log";
  ExpectFailure(RunTool({"/L:" + log}), "could not enable debugging to " + log,
                "No space left on device");
  ExpectPreviousSettingAndNoTemporaries();
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(StorageFault, LogPathsThatCannotBeLogs) {
  SetUpPreviousSetting();
  fs::create_directory(directory_ + "/a-directory");
  fs::create_symlink(directory_ + "/old.log", directory_ + "/link.log");
  SmallFilesystem readOnly(directory_ + "/ro");
  const bool mounted = readOnly.mounted() && readOnly.MakeReadOnly();
  struct Case {
    std::string path;
    std::string reason;
  };
  std::vector<Case> cases = {
      {directory_ + "/missing/fax.log", "No such file or directory"},
      {directory_ + "/a-directory", "Is a directory"},
      {directory_ + "/link.log", "Too many levels of symbolic links"},
      {home_ + "/setting", "Invalid argument"},  // lines appended to it would leave no setting
      {home_ + "/../state/setting", "Invalid argument"},
      // A path that would make a setting larger than any setting is read.
      {directory_ + "/" + std::string(66000, '/') + "long.log", "File name too long"},
  };
  if (mounted) cases.push_back({directory_ + "/ro/fax.log", "Read-only file system"});
  for (const Case& c : cases) {
    ExpectFailure(RunTool({"/L:" + c.path}), "could not enable debugging to " + c.path, c.reason);
    ExpectPreviousSettingAndNoTemporaries();
  }
}

struct DamagedSetting {
  const char* name;
  std::function<void(const std::string& setting)> damage;
};

TEST_F(StorageFault, DamagedSettingFileCountsAsOffAndIsReplaced) {
  SetUpPreviousSetting();
  const std::string setting = home_ + "/setting";
  const std::string target = directory_ + "/elsewhere";
  const std::vector<DamagedSetting> damages = {
      {"corrupt",
       [](const std::string& p) { WriteFile(p, "tarnel4d setting 1\ndebug sideways\nend\n"); }},
      {"truncated", [this](const std::string& p) { WriteFile(p, previous_.substr(0, 30)); }},
      {"empty", [](const std::string& p) { WriteFile(p, ""); }},
      {"symbolic link",
       [&target, this](const std::string& p) {
         WriteFile(target, previous_);
         fs::remove(p);
         fs::create_symlink(target, p);
       }},
  };
  for (const DamagedSetting& d : damages) {
    SCOPED_TRACE(d.name);
    d.damage(setting);
    const Outcome off = RunTool({});  // counts as off: nothing is written to old.log
    EXPECT_EQ(off.status, 0);
    const std::string log = directory_ + "/next.log";
    EXPECT_EQ(RunTool({"/L:" + log}).status, 0);
    EXPECT_FALSE(fs::is_symlink(setting));
    EXPECT_NE(ReadFile(setting).find(log), std::string::npos);
    ExpectNoTemporaries();
  }
  EXPECT_EQ(ReadFile(target), previous_) << "the link's target was written through";
}

TEST_F(StorageFault, SettingFileThatIsADirectory) {
  fs::create_directories(home_ + "/setting");
  const std::string log = directory_ + "/fax.log";
  ExpectFailure(RunTool({"/L:" + log}), "could not enable debugging to " + log, "Is a directory");
  EXPECT_TRUE(fs::is_directory(home_ + "/setting"));
  ExpectNoTemporaries();
}

TEST_F(StorageFault, StaleTemporaryFromADeadWriterIsRemoved) {
  SetUpPreviousSetting();
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string stale = home_ + "/.setting." + std::to_string(dead) + ".0123456789ab";
  WriteFile(stale, "tarnel4d setting 1\ndebug o");
  EXPECT_EQ(RunTool({}).status, 0);
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(StorageFault, TemporaryHeldByALiveWriterIsKept) {
  // The writer lives where its process id means nothing here (another PID namespace, another
  // host): only the lock it holds on its temporary file tells that it is alive.
  SetUpPreviousSetting();
  const pid_t elsewhere = fork();
  if (elsewhere == 0) _exit(0);
  waitpid(elsewhere, nullptr, 0);
  const std::string live = home_ + "/.setting." + std::to_string(elsewhere) + ".0123456789ab";
  WriteFile(live, "tarnel4d setting 1\ndebug o");
  const int writer = open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(writer, LOCK_EX), 0);
  EXPECT_EQ(RunTool({}).status, 0);
  EXPECT_TRUE(fs::exists(live)) << "a live writer's temporary file was removed";
  close(writer);  // the writer is gone
  EXPECT_EQ(RunTool({}).status, 0);
  EXPECT_FALSE(fs::exists(live));
}

TEST_F(StorageFault, RefusedSwitchKeepsTheNewerSwitchOfAnotherProcess) {
  SmallFilesystem logs(directory_ + "/logs");
  if (!logs.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  logs.Fill();
  SetUpPreviousSetting();
  setenv("TARNEL4D_HOME", home_.c_str(), 1);
  const FaxAppHandle app = FaxRegisterApp(0, 0);  // reads the previous setting
  ASSERT_NE(app, 0u);
  ASSERT_EQ(RunTool({"/L:" + directory_ + "/newer.log"}).status, 0);
  const std::string newer = ReadFile(home_ + "/setting");
  const std::string full = directory_ + "/logs/fax.log";
  errno = 0;
  EXPECT_EQ(FaxEnableDebug(app, 1, full.c_str()), 0);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_NE(FaxUnregisterApp(app), 0);
  unsetenv("TARNEL4D_HOME");
  EXPECT_EQ(ReadFile(home_ + "/setting"), newer) << "the other process's switch was undone";
  EXPECT_FALSE(fs::exists(full));
}

TEST_F(StorageFault, SwitchThatCannotBeTakenBackStandsAndIsReportedAsDone) {
  // Three pages: one taken, one for the setting in force, which the test holds open so that its
  // page stays taken when it is replaced. The new setting takes the last, so neither the log's
  // line nor the setting that would take the switch back finds room.
  SmallFilesystem state(home_, "size=12k,mode=0700");
  if (!state.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  WriteFile(home_ + "/filler", std::string(4096, 'x'));
  SetUpPreviousSetting();
  const int held = open((home_ + "/setting").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const Outcome outcome = RunTool({"/debug"});
  close(held);
  const auto inForce = tarnel4d::DecodeSetting(ReadFile(home_ + "/setting"));
  ASSERT_TRUE(inForce.has_value());
  const std::string log = home_ + "/debug.log";
  EXPECT_TRUE(inForce->on && inForce->logPath == log);
  EXPECT_EQ(outcome.status, 0) << "the switch is in force, yet was reported as refused";
  EXPECT_EQ(outcome.out, "Kestrovane V 1.0\nEnabled debugging to: (null)");
  EXPECT_TRUE(fs::exists(log)) << "the log the setting in force names was removed";
}

// Once the new setting has replaced the old file it is in force, so a directory that cannot be
// synced after that leaves the switch done, and reported so, with its log.
TEST_F(StorageFault, DirectoryNotSyncedAfterTheSwitchLeavesItDone) {
  SetUpPreviousSetting();
  const std::string log = directory_ + "/new.log";
  const Outcome outcome =
      RunTool({"/L:" + log}, {"LD_PRELOAD=" FAILING_DIRECTORY_SYNC,
                              "ASAN_OPTIONS=verify_asan_link_order=0"});  // the sanitized build
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(tarnel4d::DecodeSetting(ReadFile(home_ + "/setting"))->logPath, log);
  EXPECT_NE(ReadFile(log).find("FaxEnableDebug"), std::string::npos);
  ExpectNoTemporaries();
}

// The run's system calls of the given kinds, as strace shows them, one a line.
std::string StorageFault::Traced(const std::vector<std::string>& arguments,
                                 const std::string& calls) {
  const std::string trace = directory_ + "/trace";
  Launch launch = ToolLaunch(arguments, {"ASAN_OPTIONS=detect_leaks=0"});  // no ptrace twice
  launch.arguments.front() = KESTROVANE;
  launch.arguments.insert(launch.arguments.begin(),
                          {"strace", "-f", "-qq", "-e", "trace=" + calls, "-o", trace});
  launch.program = "/usr/bin/strace";
  EXPECT_EQ(RunProcess(launch).status, 0);
  return ReadFile(trace);
}

// A crash cannot be staged here, so what the run asks of the system is watched instead: every
// directory it makes is followed by a sync of the directory that holds it.
TEST_F(StorageFault, NewSettingsDirectoryIsMadeDurable) {
  if (!FileExists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  home_ = directory_ + "/made/state";
  const std::string trace = Traced({"/debug"}, "mkdirat,openat,fsync,close");
  static const std::regex made(R"(mkdirat\((\d+), "[^"]*", 0700\) += 0)");
  static const std::regex opened(R"re(openat\((\d+), "\.", O_RDONLY.*\) += (\d+))re");
  static const std::regex synced(R"(fsync\((\d+)\) += 0)");
  std::vector<std::string> unsynced;              // descriptors of the parents of made directories
  std::map<std::string, std::string> openedFrom;  // descriptor to the descriptor it was opened at
  std::istringstream lines(trace);
  std::size_t madeCount = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, made)) {
      unsynced.push_back(match[1]);
      ++madeCount;
    } else if (std::regex_search(line, match, opened)) {
      openedFrom[match[2]] = match[1];
    } else if (std::regex_search(line, match, synced)) {
      const std::string parent = openedFrom[match[1]];
      unsynced.erase(std::remove(unsynced.begin(), unsynced.end(), parent), unsynced.end());
    }
  }
  EXPECT_TRUE(fs::is_directory(home_));
  EXPECT_EQ(madeCount, 2u) << trace;  // made and state
  EXPECT_EQ(unsynced, std::vector<std::string>{}) << trace;
}

// The new setting is made durable with the directory's entry for it, after the rename.
TEST_F(StorageFault, SettingsDirectoryIsSyncedAfterTheSettingIsReplaced) {
  if (!FileExists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/debug"}, std::vector<std::string>{}}) {
    const std::string trace = Traced(arguments, "renameat,renameat2,fsync");
    static const std::regex replaced(R"(renameat2?\((\d+), "\.setting\.[^"]*", \d+, "setting")");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(trace, match, replaced)) << trace;
    EXPECT_NE(std::string(match.suffix()).find("fsync(" + std::string(match[1]) + ")"),
              std::string::npos)
        << trace;
  }
}

// No descriptor the library opens may pass to a program the process starts. Its files are those
// in the test's directory, reached by path or through a directory it holds open; what a
// sanitizer's runtime opens for itself is not the library's.
TEST_F(StorageFault, EveryDescriptorIsClosedOnExec) {
  if (!FileExists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  static const std::regex throughDirectory(R"(openat\(\d+, )");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/L:" + directory_ + "/fax.log"},
        std::vector<std::string>{"/debug"}, std::vector<std::string>{}}) {
    std::istringstream lines(Traced(arguments, "openat,open,fcntl,dup,dup2,dup3"));
    std::size_t opened = 0;
    for (std::string line; std::getline(lines, line);) {
      const bool libraryFile =
          line.find(directory_) != std::string::npos || std::regex_search(line, throughDirectory);
      const bool duplicate =
          line.find("F_DUPFD") != std::string::npos || line.find("dup") != std::string::npos;
      if (line.find(" = -1") != std::string::npos || (!libraryFile && !duplicate)) continue;
      opened += libraryFile;
      EXPECT_TRUE(line.find("O_CLOEXEC") != std::string::npos ||
                  line.find("F_DUPFD_CLOEXEC") != std::string::npos)
          << line;
    }
    EXPECT_GE(opened, 3u);  // the trace saw the library's files
  }
}

// A log that the process's file size limit lets take no whole line more: the switch fails with
// the reason, and not a byte of a line is left in the log.
TEST_F(StorageFault, LogAtTheFileSizeLimit) {
  SetUpPreviousSetting();
  const std::string log = directory_ + "/full.log";
  std::string contents;
  while (contents.size() < 1000)
    contents += "2026-12-11T12:00:00Z [42] FaxRegisterApp(0, 0) app 1\n";
  WriteFile(log, contents);
  Launch launch = ToolLaunch({"/L:" + log}, {});
  launch.arguments.front() = KESTROVANE;
  launch.arguments.insert(launch.arguments.begin(),
                          {"sh", "-c", "ulimit -f 2 && exec \"$@\"", "sh"});  // 1024 bytes
  launch.program = "/bin/sh";
  ExpectFailure(RunProcess(launch), "could not enable debugging to " + log, "File too large");
  ExpectPreviousSettingAndNoTemporaries();
  EXPECT_EQ(ReadFile(log), contents);
}

// Where getrandom fails, a switch names its temporary file from /dev/urandom; where that fails
// too, the switch fails at once with the reason, and the user's lock is free for the next.
TEST_F(StorageFault, WithoutGetrandom) {
  SetUpPreviousSetting();
  const std::string preload = "LD_PRELOAD=" NO_GETRANDOM;
  const std::string sanitized = "ASAN_OPTIONS=verify_asan_link_order=0";
  // Runs that would wait for ever end after 20 seconds, with status 124.
  const auto runBounded = [this](const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment) {
    Launch launch = ToolLaunch(arguments, environment);
    launch.arguments.front() = KESTROVANE;
    launch.arguments.insert(launch.arguments.begin(), {"timeout", "20"});
    launch.program = "/usr/bin/timeout";
    return RunProcess(launch);
  };
  const std::string log = directory_ + "/new.log";
  for (const char* kind : {"ENOSYS", "EPERM"}) {
    SCOPED_TRACE(kind);
    const Outcome outcome =
        runBounded({"/L:" + log}, {preload, sanitized, "NO_GETRANDOM=" + std::string(kind)});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }
  previous_ = ReadFile(home_ + "/setting");
  ExpectFailure(runBounded({}, {preload, sanitized, "NO_URANDOM=1"}), "could not disable debugging",
                "Permission denied");
  ExpectPreviousSettingAndNoTemporaries();
  EXPECT_EQ(RunTool({}).status, 0) << "the lock was kept";
}

TEST_F(StorageFault, NoHomeVariablesUsesThePasswordEntry) {
  // HOME, XDG_STATE_HOME and TARNEL4D_HOME unset: the user's home comes from the password
  // database. The run sees a tmpfs of its own over that home, in a private mount namespace, so
  // the real home is never touched.
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  const std::string userHome = getpwuid(geteuid())->pw_dir;
  const std::string real = userHome + "/.local/state/tarnel4d/setting";
  const bool existed = FileExists(real);
  const std::string before = existed ? ReadFile(real) : "";
  const std::string log = directory_ + "/fax.log";
  Launch launch;
  launch.program = "/usr/bin/unshare";
  launch.arguments = {"unshare",
                      "--mount",
                      "--propagation",
                      "private",
                      "sh",
                      "-c",
                      R"(mount -t tmpfs -o mode=0700 tmpfs "$1" || exit 77
                         "$2" "/L:$3" >/dev/null && cat "$1/.local/state/tarnel4d/setting")",
                      "sh",
                      userHome,
                      CopyOfTheTool(),
                      log};
  launch.environment = {"LC_ALL=C"};
  launch.unsetEnvironment = {"HOME", "XDG_STATE_HOME", "TARNEL4D_HOME"};
  const Outcome outcome = RunProcess(launch);
  if (outcome.status == 77 || outcome.err.rfind("unshare:", 0) == 0) {
    GTEST_SKIP() << "this machine does not let the test make a mount namespace: " << outcome.err;
  }
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find(log), std::string::npos) << outcome.out;
  EXPECT_EQ(FileExists(real), existed) << "the real home was touched";
  if (existed) {
    EXPECT_EQ(ReadFile(real), before) << "the real setting was changed";
  }
}

// A line cut short by a full disk stays as it was cut: taking it back could take away a line that
// another process appended between the look and the cut.
TEST_F(StorageFault, CutLineIsNotTakenBack) {
  SmallFilesystem logs(directory_ + "/logs");
  if (!logs.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  const std::string log = directory_ + "/logs/fax.log";
  // A log with room for 10 more bytes in its last page, and none anywhere else but the page
  // that another process frees to append its own line.
  std::string contents = "2026-12-11T12:00:00Z [4242] FaxEnableDebug(app 1, on, " + log + ") ok\n";
  contents += std::string(8192 - 10 - contents.size() - 1, 'x') + "\n";
  WriteFile(log, contents);
  const std::string room = directory_ + "/logs/room";
  WriteFile(room, std::string(4096, 'r'));
  logs.Fill();
  const std::string appended = directory_ + "/appended";
  const Outcome outcome =
      RunTool({"/L:" + log},
              {"LD_PRELOAD=" APPENDING_TRUNCATE, "ROOM_FOR_ANOTHER_LINE=" + room,
               "ANOTHER_LINE_APPENDED=" + appended, "ASAN_OPTIONS=verify_asan_link_order=0"});
  const std::string text = ReadFile(log);
  EXPECT_EQ(text.substr(0, contents.size()), contents) << outcome.err;
  EXPECT_GT(text.size(), contents.size()) << "the cut line was taken back";
  if (FileExists(appended)) {
    EXPECT_NE(text.find("another process's line\n"), std::string::npos)
        << "another process's line was cut away";
  }
}

// Switching off needs no room: on a full disk it works, and processes stop logging.
TEST_F(StorageFault, SwitchingOffWorksOnAFullDisk) {
  SmallFilesystem state(home_);
  if (!state.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  SetUpPreviousSetting();
  setenv("TARNEL4D_HOME", home_.c_str(), 1);
  const FaxAppHandle app = FaxRegisterApp(0, 0);  // reads the setting, logs to old.log
  ASSERT_NE(app, 0u);
  state.Fill();
  const Outcome off = RunTool({});
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out, "Kestrovane V 1.0\nDisabled debugging");
  const std::string before = ReadFile(directory_ + "/old.log");
  EXPECT_NE(FaxUnregisterApp(app), 0);
  unsetenv("TARNEL4D_HOME");
  EXPECT_EQ(ReadFile(directory_ + "/old.log"), before) << "logged after the switch off";
  if (FileExists(home_ + "/setting")) {  // no setting at all is off too
    const auto setting = tarnel4d::DecodeSetting(ReadFile(home_ + "/setting"));
    ASSERT_TRUE(setting.has_value());
    EXPECT_FALSE(setting->on);
  }
  ExpectNoTemporaries();
}

// A path through /proc names whatever each process that follows it stands in or has open: it is
// refused, as settings directory and as log, and nothing is made where it leads.
TEST_F(StorageFault, PathsThroughProcAreRefused) {
  SetUpPreviousSetting();
  const std::string working = directory_ + "/working";
  fs::create_directory(working);
  const std::string invalid = std::strerror(EINVAL);
  const auto runIn = [this, &working](const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment) {
    Launch launch = ToolLaunch(arguments, environment);
    launch.workingDirectory = working;
    return RunProcess(launch);
  };
  for (const std::string log : {"/proc/self/cwd/fax.log", "/dev/fd/1"}) {
    ExpectFailure(runIn({"/L:" + log}, {}), "could not enable debugging to " + log, invalid);
  }
  const std::string throughProc = "TARNEL4D_HOME=/proc/self/cwd/state";
  ExpectFailure(runIn({"/debug"}, {throughProc}), "could not enable debugging", invalid);
  ExpectFailure(runIn({}, {throughProc}), "could not disable debugging", invalid);
  EXPECT_TRUE(fs::is_empty(working));
  ExpectPreviousSettingAndNoTemporaries();
}

// A log is removed only under the settings lock, and only when no setting names it: a log that
// one switch gives up stays for another switch that puts it in force meanwhile.
TEST_F(StorageFault, LogGivenUpByOneSwitchStaysForAnotherThatNamesIt) {
  const std::string log = directory_ + "/fax.log";
  const std::string paused = directory_ + "/paused";
  const std::string go = directory_ + "/go";
  // The first switch can name no temporary file, so it gives up the log it made, and pauses just
  // as it removes it.
  std::future<Outcome> first = std::async(std::launch::async, [&] {
    return RunTool({"/L:" + log}, {"LD_PRELOAD=" NO_GETRANDOM ":" PAUSED_LOG_REMOVAL,
                                   "NO_URANDOM=1", "PAUSED_MARK=" + paused, "PAUSED_UNTIL=" + go,
                                   "ASAN_OPTIONS=verify_asan_link_order=0"});
  });
  for (int waited = 0; waited < 1000 && !FileExists(paused); ++waited) usleep(10000);
  const Outcome second = RunTool({"/L:" + log});
  WriteFile(go, "");
  ExpectFailure(first.get(), "could not enable debugging to " + log, "Permission denied");
  EXPECT_EQ(second.status, 0) << second.err;
  const auto inForce = tarnel4d::DecodeSetting(ReadFile(home_ + "/setting"));
  ASSERT_TRUE(inForce.has_value());
  EXPECT_TRUE(inForce->on && inForce->logPath == log);
  EXPECT_NE(ReadFile(log).find(", on, " + log + ") ok\n"), std::string::npos)
      << "the log the setting in force names was removed, with the switch's line";
}

// A daemon may run with its standard descriptors closed. The files the library opens must not
// take their numbers: what the process writes to "standard error" would go into them, and the
// library's own lines to whatever the process opens there later.
TEST_F(StorageFault, NothingIsWrittenThroughTheStandardDescriptors) {
  if (!FileExists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  static const std::regex written(R"((?:write|pwrite64|writev)\((\d+),.*\) += \d+$)");
  const std::string log = directory_ + "/fax.log";
  const std::string trace = directory_ + "/trace";
  for (const std::string closed : {"<&- >&- 2>&-", "<&-"}) {
    SCOPED_TRACE(closed);
    // on, off, on: switch_loop writes nothing itself unless a call fails
    Launch launch;
    launch.program = "/usr/bin/strace";
    launch.arguments = {"strace", "-f",        "-qq", "-e", "trace=execve,write,pwrite64,writev",
                        "-o",     trace,       "sh",  "-c", "exec \"$@\" " + closed,
                        "sh",     SWITCH_LOOP, "3",   log};
    launch.environment = {"TARNEL4D_HOME=" + home_, "ASAN_OPTIONS=detect_leaks=0"};
    const Outcome outcome = RunProcess(launch);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const auto setting = tarnel4d::DecodeSetting(ReadFile(home_ + "/setting"));
    ASSERT_TRUE(setting.has_value());
    EXPECT_TRUE(setting->on && setting->logPath == log);
    const std::vector<std::string> calls = CallsInLog(ReadFile(log));
    EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                           [](const std::string& call) {
                             return call.find(", off) ok, debug logging is off") !=
                                    std::string::npos;
                           }),
              calls.end());
    std::istringstream lines(ReadFile(trace));
    bool started = false;  // the trace from the program's start on
    for (std::string line; std::getline(lines, line);) {
      started = started || line.find("execve(\"" SWITCH_LOOP "\"") != std::string::npos;
      std::smatch match;
      if (started && std::regex_search(line, match, written)) {
        EXPECT_GE(std::stoi(match[1]), 3) << line;
      }
    }
    EXPECT_TRUE(started) << ReadFile(trace);
    fs::remove(log);
  }
}

// Two ordinary users of one machine: the user who runs the tool, and another one.
class TwoUsers : public StorageFault {
 protected:
  static constexpr uid_t kUser = 61001;
  static constexpr uid_t kOther = 61002;
  static constexpr gid_t kOwnersGroup = static_cast<gid_t>(-1);

  // A group that some other user has as primary group, as the password database says; 0 when
  // there is none.
  static gid_t GroupOfAnotherUser() {
    gid_t found = 0;
    setpwent();
    while (const passwd* entry = getpwent()) {
      if (entry->pw_uid != 0 && entry->pw_uid != kUser && entry->pw_gid != 0) {
        found = entry->pw_gid;
        break;
      }
    }
    endpwent();
    return found;
  }

  std::string MakeLink(uid_t owner, const std::string& target, const std::string& link) {
    fs::create_symlink(target, link);
    EXPECT_EQ(lchown(link.c_str(), owner, owner), 0);
    return link;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "acting as two users needs root";
    ASSERT_EQ(chmod(directory_.c_str(), 0755), 0);
    mine_ = MakeDirectory("mine", kUser, 0700);
    home_ = mine_ + "/state";
    tool_ = CopyOfTheTool();
  }

  // Made for owner, in owner's own group unless another is given.
  std::string MakeDirectory(const std::string& name, uid_t owner, mode_t mode,
                            gid_t group = kOwnersGroup) {
    const std::string path = directory_ + "/" + name;
    fs::create_directories(path);
    EXPECT_EQ(chown(path.c_str(), owner, group == kOwnersGroup ? owner : group), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }

  void MakeFile(const std::string& path, uid_t owner, mode_t mode, const std::string& contents) {
    WriteFile(path, contents);
    EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
  }

  Outcome RunAs(uid_t user, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {},
                const std::string& workingDirectory = "") {
    Launch launch = ToolLaunch(arguments, environment);
    const std::string id = std::to_string(user);
    launch.arguments.front() = tool_;
    launch.arguments.insert(launch.arguments.begin(),
                            {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    launch.program = "/usr/bin/setpriv";
    launch.workingDirectory = workingDirectory;
    return RunProcess(launch);
  }

  // Runs command as user under strace, the system calls given traced; the trace's lines from the
  // start of program on, and the outcome.
  std::vector<std::string> TracedAs(uid_t user, const std::string& calls,
                                    const std::vector<std::string>& command,
                                    const std::string& program, Launch launch, Outcome& outcome) {
    const std::string trace = directory_ + "/trace";
    const std::string id = std::to_string(user);
    launch.program = "/usr/bin/strace";
    launch.arguments = {"strace",
                        "-f",
                        "-qq",
                        "-e",
                        "trace=execve," + calls,
                        "-o",
                        trace,
                        "setpriv",
                        "--reuid=" + id,
                        "--regid=" + id,
                        "--clear-groups"};
    launch.arguments.insert(launch.arguments.end(), command.begin(), command.end());
    launch.environment.push_back("ASAN_OPTIONS=detect_leaks=0");  // no ptrace twice
    outcome = RunProcess(launch);
    std::istringstream text(ReadFile(trace));
    std::vector<std::string> lines;
    bool started = false;
    for (std::string line; std::getline(text, line);) {
      started = started || line.find("execve(\"" + program + "\"") != std::string::npos;
      if (started) lines.push_back(line);
    }
    EXPECT_TRUE(started) << ReadFile(trace);
    return lines;
  }

  std::string mine_;
  std::string tool_;
};

struct UntrustedDirectory {
  const char* what;
  uid_t owner;
  mode_t mode;
  bool reachedByLink;
  int reason;
  gid_t group = static_cast<gid_t>(-1);  // the owner's own
};

TEST_F(TwoUsers, SettingsDirectoryNotTheUsersOwnIsRefusedAndChangesNothing) {
  const std::string secret = mine_ + "/private.txt";
  MakeFile(secret, kUser, 0600, "the user's own words\n");
  const std::string planted = tarnel4d::EncodeSetting({true, secret});
  const std::string log = mine_ + "/fax.log";
  const gid_t shared = GroupOfAnotherUser();
  if (shared == 0) GTEST_SKIP() << "no other user in the password database has a group";
  const UntrustedDirectory cases[] = {
      {"another user's, open to all", kOther, 0777, false, EPERM},
      {"another user's", kOther, 0755, false, EPERM},
      {"the user's own, open to all", kUser, 0777, false, EPERM},
      {"the user's own, open to a group another user is in", kUser, 0770, false, EPERM, shared},
      {"the user's own, open to all with the sticky bit", kUser, 01777, false, EPERM},
      {"the user's own, through another user's link", kUser, 0700, true, EPERM},
  };
  int count = 0;
  for (const UntrustedDirectory& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "untrusted-" + std::to_string(++count);
    std::string home = MakeDirectory(name, c.owner, c.mode, c.group);
    MakeFile(home + "/setting", c.owner, 0644, planted);
    if (c.reachedByLink) {
      fs::create_symlink(home, home + "-link");
      EXPECT_EQ(lchown((home + "-link").c_str(), kOther, kOther), 0);
      home += "-link";
    }
    const std::string reason = std::strerror(c.reason);
    ExpectFailure(RunAs(kUser, {"/L:" + log}, {"TARNEL4D_HOME=" + home}),
                  "could not enable debugging to " + log, reason);
    ExpectFailure(RunAs(kUser, {}, {"TARNEL4D_HOME=" + home}), "could not disable debugging",
                  reason);
    EXPECT_EQ(ReadFile(secret), "the user's own words\n") << "the planted setting was followed";
    EXPECT_EQ(ReadFile(home + "/setting"), planted);
    EXPECT_FALSE(FileExists(log));
  }
}

struct ExistingLog {
  const char* what;
  std::string path;
  int refusal;  // 0 when the log is used
};

TEST_F(TwoUsers, ExistingLogIsUsedOnlyWhenItIsARegularFileTheUserMayWriteTo) {
  const std::string shared = MakeDirectory("shared", 0, 01777);  // as /tmp
  const std::string theirs = shared + "/theirs.log";
  MakeFile(theirs, kOther, 0666, "their words\n");
  const std::string own = shared + "/own.log";
  MakeFile(own, kUser, 0600, "");
  const std::string secret = mine_ + "/private.txt";
  MakeFile(secret, kUser, 0600, "the user's own words\n");
  // Linked as another user may where fs.protected_hardlinks is not set.
  const std::string linked = shared + "/linked.log";
  ASSERT_EQ(link(secret.c_str(), linked.c_str()), 0);
  const std::string linkedInTheirs = MakeDirectory("theirs", kOther, 0755) + "/linked.log";
  ASSERT_EQ(link(secret.c_str(), linkedInTheirs.c_str()), 0);
  const std::string linkedInOpen = MakeDirectory("open", kOther, 0777) + "/linked.log";
  ASSERT_EQ(link(secret.c_str(), linkedInOpen.c_str()), 0);
  const std::string pipe = mine_ + "/pipe.log";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(chown(pipe.c_str(), kUser, kUser), 0);
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_EQ(RunAs(kUser, {"/L:" + mine_ + "/old.log"}).status, 0);
  const std::vector<ExistingLog> cases = {
      {"another user's, in a shared directory that keeps users apart", theirs, EACCES},
      {"another name of the user's private file, in that shared directory", linked, EMLINK},
      {"another name of it, in another user's directory", linkedInTheirs, EPERM},
      {"another name of it, in a directory open to all without the sticky bit", linkedInOpen,
       EPERM},
      {"a named pipe that someone reads", pipe, EINVAL},
      {"the user's own, in that shared directory", own, 0},
      {"the null device", "/dev/null", 0},
  };
  for (const ExistingLog& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = ReadFile(home_ + "/setting");
    const Outcome outcome = RunAs(kUser, {"/L:" + c.path});
    if (c.refusal != 0) {
      ExpectFailure(outcome, "could not enable debugging to " + c.path, std::strerror(c.refusal));
      EXPECT_EQ(ReadFile(home_ + "/setting"), before);
    } else {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(tarnel4d::DecodeSetting(ReadFile(home_ + "/setting"))->logPath, c.path);
    }
  }
  EXPECT_EQ(ReadFile(theirs), "their words\n");
  EXPECT_EQ(ReadFile(secret), "the user's own words\n");
  // A writer that came and went would leave the reader a hang-up.
  pollfd waiting{reader, POLLIN, 0};
  ASSERT_GE(poll(&waiting, 1, 0), 0);
  EXPECT_EQ(waiting.revents & POLLHUP, 0) << "the named pipe was opened";
  close(reader);
}

// Every folder and link on the way to the log, and to the settings folder, must be the user's or
// root's, and no other user's to change: else that user decides, at any time later, where the
// lines go, or which setting is read.
TEST_F(TwoUsers, NoOtherUserCanSteerTheLogThroughItsFolders) {
  const std::string shared = MakeDirectory("shared", 0, 01777);  // as /tmp
  const std::string privateLogs = MakeDirectory("mine/logs", kUser, 0700);
  const std::string theirs = MakeDirectory("theirs", kOther, 0755);
  const auto linkAs = [](uid_t owner, const std::string& target, const std::string& link) {
    fs::create_symlink(target, link);
    EXPECT_EQ(lchown(link.c_str(), owner, owner), 0);
    return link;
  };
  ASSERT_EQ(RunAs(kUser, {"/L:" + mine_ + "/old.log"}).status, 0);
  const std::string refused = std::strerror(EPERM);
  for (const std::string& folder : {theirs, linkAs(kOther, privateLogs, theirs + "/logs"),
                                    linkAs(kOther, privateLogs, shared + "/their-link")}) {
    SCOPED_TRACE(folder);
    const std::string log = folder + "/fax.log";
    ExpectFailure(RunAs(kUser, {"/L:" + log}), "could not enable debugging to " + log, refused);
  }
  EXPECT_TRUE(fs::is_empty(privateLogs));
  const std::string viaOwnLink = linkAs(kUser, privateLogs, shared + "/own-link") + "/fax.log";
  EXPECT_EQ(RunAs(kUser, {"/L:" + viaOwnLink}).status, 0);
  EXPECT_TRUE(FileExists(privateLogs + "/fax.log"));

  // The user's folder in the shared one goes; another user makes it again, with a log for all.
  const std::string gone = MakeDirectory("shared/logs-u", kUser, 0755) + "/fax.log";
  ASSERT_EQ(RunAs(kUser, {"/L:" + gone}).status, 0);
  fs::remove_all(shared + "/logs-u");
  MakeDirectory("shared/logs-u", kOther, 0755);
  MakeFile(gone, kOther, 0666, "their words\n");
  EXPECT_EQ(RunAs(kUser, {}).status, 0);  // its last line would go to the log in use
  EXPECT_EQ(ReadFile(gone), "their words\n");

  // A settings folder of the user's, in a folder that others may write to without the sticky bit:
  // its setting could be swapped for an older one.
  const std::string open = MakeDirectory("open", 0, 0777);
  MakeDirectory("open/tarnel4d", kUser, 0700);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/debug"}, std::vector<std::string>{}}) {
    const Outcome outcome = RunAs(kUser, arguments, {"TARNEL4D_HOME=", "XDG_STATE_HOME=" + open});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(": " + refused + "\n"), std::string::npos) << outcome.err;
  }
  EXPECT_TRUE(fs::is_empty(open + "/tarnel4d"));
}

TEST_F(TwoUsers, DirectoryThatCannotBeSyncedLeavesTheSettingAsItWas) {
  ASSERT_EQ(RunAs(kUser, {"/L:" + mine_ + "/old.log"}).status, 0);
  const std::string previous = ReadFile(home_ + "/setting");
  ASSERT_EQ(chmod(home_.c_str(), 0300), 0);  // the user may enter and write it, not read or sync it
  const std::string log = mine_ + "/new.log";
  ExpectFailure(RunAs(kUser, {"/L:" + log}), "could not enable debugging to " + log,
                "Permission denied");
  ExpectFailure(RunAs(kUser, {}), "could not disable debugging", "Permission denied");
  EXPECT_EQ(ReadFile(home_ + "/setting"), previous);
  EXPECT_FALSE(FileExists(log));
}

// The settings directory and the files the library makes are the user's alone whatever the
// umask, so that a run under a narrow one does not leave the setting unreadable, or the directory
// or its lock unusable, for every later run.
TEST_F(TwoUsers, UmaskDoesNotLockTheUserOutOfTheSetting) {
  for (const mode_t mask : {0277, 0477, 0777}) {
    SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
    home_ = mine_ + "/state-" + std::to_string(mask) + "/tarnel4d";
    const std::string log = mine_ + "/fax-" + std::to_string(mask) + ".log";
    const mode_t usual = umask(mask);
    const Outcome on = RunAs(kUser, {"/L:" + log});
    umask(usual);
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(RunAs(kUser, {}).status, 0);  // under the usual umask
    EXPECT_NE(ReadFile(log).find("debug logging is off"), std::string::npos)
        << "the setting the first run reported in force was not followed";
    for (const std::string& path :
         {home_, home_ + "/..", home_ + "/setting", home_ + "/.lock", log}) {
      struct stat status;
      ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
      EXPECT_EQ(status.st_mode & 0777, S_ISDIR(status.st_mode) ? 0700u : 0600u) << path;
    }
  }
}

TEST_F(TwoUsers, RelativeSettingsDirectoryIsRefused) {
  // It would name another directory, and so another setting, in every working directory.
  const std::vector<std::string> relative = {"TARNEL4D_HOME=relhome"};
  ExpectFailure(RunAs(kUser, {"/debug"}, relative, mine_), "could not enable debugging",
                "Invalid argument");
  ExpectFailure(RunAs(kUser, {}, relative, mine_), "could not disable debugging",
                "Invalid argument");
  EXPECT_FALSE(FileExists(mine_ + "/relhome"));
}

struct GroupOpenDirectory {
  const char* what;
  const char* which;  // on the way to both, the settings directory, or the log's directory
  mode_t mode;
  bool sharedGroup;  // a group another user is in, or the user's own that no other user is in
  bool accessList = false;  // one that lets the other user write there too
};

// An access list, in the form the kernel keeps it, that lets kOther write in path as its owner
// may; the group bits of its mode then show the list's mask, rwx.
int LetTheOtherUserWriteIn(const std::string& path) {
  std::string list;
  const auto put = [&list](std::uint32_t value, int bytes) {
    for (int at = 0; at < bytes; ++at) list += static_cast<char>(value >> (8 * at) & 0xff);
  };
  constexpr std::uint32_t kNoId = 0xffffffff;
  put(2, 4);                                                                // the version
  for (const auto& [tag, permissions, id] : {std::tuple{0x01u, 7u, kNoId},  // the owner
                                             {0x02u, 7u, 61002u},           // kOther
                                             {0x04u, 5u, kNoId},            // the group
                                             {0x10u, 7u, kNoId},            // the mask
                                             {0x20u, 5u, kNoId}}) {         // others
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return setxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size(), 0);
}

// A directory open to its group is as safe as one for the user alone while no other user is in
// that group; one that another user is in stays refused.
TEST_F(TwoUsers, DirectoryOpenToAGroupOfTheUsersAloneIsTrusted) {
  const gid_t shared = GroupOfAnotherUser();
  if (shared == 0) GTEST_SKIP() << "no other user in the password database has a group";
  const GroupOpenDirectory cases[] = {
      {"the settings directory", "state", 0770, false},
      {"the settings directory, readable by all", "state", 0775, false},
      {"the log's directory", "logs", 0775, false},
      {"a directory on the way to both", ".", 0770, false},
      {"the settings directory, in a shared group", "state", 0770, true},
      {"the log's directory, in a shared group", "logs", 0775, true},
      {"a directory on the way to both, in a shared group", ".", 0770, true},
      {"the settings directory, with an access list for another user", "state", 0755, false, true},
      {"the log's directory, with an access list for another user", "logs", 0755, false, true},
  };
  int count = 0;
  for (const GroupOpenDirectory& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = "group-" + std::to_string(++count);
    MakeDirectory(base, kUser, 0700);
    const std::string home = MakeDirectory(base + "/state", kUser, 0700);
    const std::string log = MakeDirectory(base + "/logs", kUser, 0700) + "/fax.log";
    const std::string which =
        MakeDirectory(base + "/" + c.which, kUser, c.mode, c.sharedGroup ? shared : kUser);
    if (c.accessList) {
      ASSERT_EQ(LetTheOtherUserWriteIn(which), 0) << std::strerror(errno);
    }
    const std::vector<std::string> environment = {"TARNEL4D_HOME=" + home};
    const Outcome on = RunAs(kUser, {"/L:" + log}, environment);
    if (c.sharedGroup || c.accessList) {
      ExpectFailure(on, "could not enable debugging to " + log, std::strerror(EPERM));
      EXPECT_FALSE(FileExists(log));
      continue;
    }
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(RunAs(kUser, {}, environment).status, 0);
    EXPECT_NE(ReadFile(log).find("debug logging is off"), std::string::npos);
  }
  // Missing directories made under umask 002.
  home_ = mine_ + "/made/under/umask";
  const std::string log = mine_ + "/umask.log";
  const mode_t usual = umask(002);
  const Outcome on = RunAs(kUser, {"/L:" + log});
  umask(usual);
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(RunAs(kUser, {}).status, 0) << "the directories made are refused";
  EXPECT_NE(ReadFile(log).find("debug logging is off"), std::string::npos);
}

// The settings directory's path may go through links of the user's or root's, as a log's may:
// a link set up by the user's dotfiles, say.
TEST_F(TwoUsers, SettingsDirectoryThroughALinkOfTheUsersOrRoots) {
  const std::string real = MakeDirectory("mine/real-state", kUser, 0700);
  MakeDirectory("mine/home/.local/state", kUser, 0700);
  MakeDirectory("mine/home/.local", kUser, 0700);
  MakeDirectory("mine/home", kUser, 0700);
  const std::vector<std::vector<std::string>> environments = {
      {"TARNEL4D_HOME=" + MakeLink(kUser, real, mine_ + "/own-link")},
      {"TARNEL4D_HOME=" + MakeLink(0, real, mine_ + "/roots-link")},
      {"TARNEL4D_HOME=", "XDG_STATE_HOME=", "HOME=" + mine_ + "/home"},
  };
  MakeLink(kUser, real, mine_ + "/home/.local/state/tarnel4d");
  int count = 0;
  for (const std::vector<std::string>& environment : environments) {
    SCOPED_TRACE(environment.back());
    const std::string log = mine_ + "/fax-" + std::to_string(++count) + ".log";
    const Outcome on = RunAs(kUser, {"/L:" + log}, environment);
    EXPECT_EQ(on.status, 0) << on.err;
    const auto setting = tarnel4d::DecodeSetting(ReadFile(real + "/setting"));
    EXPECT_EQ(setting.value_or(tarnel4d::DebugSetting{}).logPath, log);
    EXPECT_EQ(RunAs(kUser, {}, environment).status, 0);
  }
}

// What an interrupted run leaves behind stops no later one: a lock file with a narrow mode, or
// directories half made under a narrow umask.
TEST_F(TwoUsers, LockFileLeftWithANarrowModeStopsNoSwitch) {
  ASSERT_EQ(RunAs(kUser, {"/L:" + mine_ + "/old.log"}).status, 0);
  for (const mode_t mode : {0400, 0000}) {
    SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << mode);
    MakeFile(home_ + "/.lock", kUser, mode, "");
    const std::string log = mine_ + "/fax-" + std::to_string(mode) + ".log";
    const Outcome on = RunAs(kUser, {"/L:" + log});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(tarnel4d::DecodeSetting(ReadFile(home_ + "/setting"))->logPath, log);
  }
}

TEST_F(TwoUsers, RunKilledWhileMakingDirectoriesStopsNoLaterRun) {
  const std::string shim = directory_ + "/tool/lib/killed_after_mkdir.so";
  fs::copy_file(KILLED_AFTER_MKDIR, shim);  // where the user can reach it
  home_ = mine_ + "/made/deeper/state";
  const std::string log = mine_ + "/fax.log";
  const mode_t usual = umask(0277);
  const Outcome killed = RunAs(
      kUser, {"/L:" + log},
      {"LD_PRELOAD=" + shim, "KILLED_AFTER_MKDIR=1", "ASAN_OPTIONS=verify_asan_link_order=0"});
  umask(usual);
  EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  const Outcome next = RunAs(kUser, {"/L:" + log});
  EXPECT_EQ(next.status, 0) << next.err;
  const auto setting = tarnel4d::DecodeSetting(ReadFile(home_ + "/setting"));
  ASSERT_TRUE(setting.has_value());
  EXPECT_EQ(setting->logPath, log);
}

// A daemon calls the library for as long as it runs: the user's home comes from the password
// database at most once, not at every call. The user has no entry there, so no home is touched.
TEST_F(TwoUsers, PasswordDatabaseIsReadOncePerProcess) {
  if (!FileExists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  Launch launch;
  launch.environment = {"LC_ALL=C"};
  launch.unsetEnvironment = {"HOME", "XDG_STATE_HOME", "TARNEL4D_HOME"};
  Outcome outcome;
  const std::vector<std::string> trace =
      TracedAs(kUser, "open,openat", {tool_, "/debug"}, tool_, launch, outcome);
  EXPECT_NE(outcome.err.find("could not enable debugging"), std::string::npos) << outcome.err;
  std::size_t lookups = 0;
  for (const std::string& line : trace) {
    lookups +=
        line.find("open") != std::string::npos && line.find("\"/etc/passwd\"") != std::string::npos;
  }
  EXPECT_LE(lookups, 1u);
}

// A log in a directory open to the user's private group (umask 002): whether that group is the
// user's alone is asked once a process, not at every call. With the standard descriptors closed,
// each file of the library's that the system gives one of their numbers is moved above them at
// once, and nothing is written through them.
TEST_F(TwoUsers, GroupIsLookedUpOncePerProcess) {
  if (!FileExists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  const std::string log = MakeDirectory("mine/logs", kUser, 0775) + "/fax.log";
  ASSERT_EQ(RunAs(kUser, {"/L:" + log}).status, 0);
  const std::string loop = directory_ + "/tool/bin/switch_loop";  // where the user can reach it
  fs::copy_file(SWITCH_LOOP, loop);
  Launch launch;
  launch.environment = {"TARNEL4D_HOME=" + home_};
  Outcome outcome;
  const std::vector<std::string> trace =
      TracedAs(kUser, "open,openat,fcntl,write,pwrite64,writev",
               {"sh", "-c", "exec \"$@\" <&- >&- 2>&-", "sh", loop, "50"},  // 100 calls
               loop, launch, outcome);
  EXPECT_EQ(outcome.status, 0);
  std::size_t registered = 0;
  for (const std::string& call : CallsInLog(ReadFile(log))) {
    registered += call.rfind("FaxRegisterApp", 0) == 0;
  }
  EXPECT_EQ(registered, 50u);
  // An open of a file in the test's directory (but the program's own), or through a directory
  // the library holds open.
  static const std::regex standard(R"(open(?:at)?\((?:([0-9]+), )?(.*)\) += ([012])$)");
  static const std::regex written(R"((?:write|pwrite64|writev)\([012],)");
  std::size_t lookups = 0;
  std::string movedNext;  // what the line after an open of a library file must do
  for (const std::string& line : trace) {
    lookups +=
        line.find("open") != std::string::npos && line.find("\"/etc/passwd\"") != std::string::npos;
    if (!movedNext.empty()) {
      EXPECT_NE(line.find(movedNext), std::string::npos)
          << "left on a standard descriptor: " << line;
      movedNext.clear();
    }
    std::smatch match;
    if (std::regex_search(line, match, standard) &&
        ((std::string(match[2]).find(directory_) != std::string::npos &&
          std::string(match[2]).find(directory_ + "/tool/") == std::string::npos) ||
         (match[1].matched && std::stoi(match[1]) > 2))) {
      movedNext = "fcntl(" + std::string(match[3]) + ", F_DUPFD_CLOEXEC";
    }
    EXPECT_FALSE(std::regex_search(line, written)) << line;
  }
  EXPECT_LE(lookups, 3u);
}

}  // namespace
