// The real library's setting under processes killed at random moments and under many
// processes switching at once: it is always one that was asked for, never torn.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/setting_checks.h"

namespace {

namespace fs = std::filesystem;

// Forks a child that sets TARNEL4D_HOME for itself alone and runs the switch loop with count turns
// and the log; if exec fails, the child exits with 254 so the test never runs twice.
pid_t StartSwitchLoop(const std::string& home, long count, const std::string& log) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("TARNEL4D_HOME", home.c_str(), 1);
    const std::string turns = std::to_string(count);
    execl(SWITCH_LOOP, SWITCH_LOOP, turns.c_str(), log.c_str(), static_cast<char*>(nullptr));
    _exit(254);
  }
  return child;
}

// A child killed by a signal maps to 128 plus the signal, as a shell reports it: SIGKILL, 9, gives
// 137.
int WaitFor(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Full paths of entries whose names start with ".setting.", so a failed check shows what was left
// behind.
std::vector<std::string> Temporaries(const std::string& home) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(home)) {
    if (entry.path().filename().string().rfind(".setting.", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

TEST(CrashConsistency, KilledWritersLeaveTheOldOrTheNewSetting) {
  const TemporaryDirectory directory;
  const std::string home = directory.path() + "/state";
  const std::string log = directory.path() + "/fax.log";
  // A fixed seed, so every run kills at the same delays.
  std::mt19937 random(20261211);
  std::uniform_int_distribution<int> microseconds(0, 5000);
  constexpr int kKills = 150;
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t child = StartSwitchLoop(home, 1000000, log);
    // Once the loop is switching (however slowly it started), kill it at a random moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // If the setting never appears within 20 seconds, the kill still happens and the checks below
    // run anyway.
    while (!fs::exists(home + "/setting") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds(random)));
    ::kill(child, SIGKILL);
    EXPECT_EQ(WaitFor(child), 128 + SIGKILL) << "the loop ended before it was killed";
    ExpectOneOf(home, {log});
    // One more switch must succeed after the crash. The check below expects it to have removed the
    // killed writer's temporaries.
    ASSERT_EQ(WaitFor(StartSwitchLoop(home, 1, log)), 0) << "the next switch failed";
    EXPECT_EQ(Temporaries(home), std::vector<std::string>{});
  }
  ExpectWholeLines(log);
}

TEST(Concurrency, ManyProcessesSwitchingAtOnce) {
  const TemporaryDirectory directory;
  const std::string home = directory.path() + "/state";
  constexpr int kProcesses = 8;
  constexpr int kSwitches = 200;
  std::set<std::string> logs;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const std::string log = directory.path() + "/fax-" + std::to_string(p) + ".log";
    logs.insert(log);
    children.push_back(StartSwitchLoop(home, kSwitches, log));
  }
  // Every child is waited for before any file is checked, so no writer is still running.
  for (pid_t child : children) EXPECT_EQ(WaitFor(child), 0);
  ExpectOneOf(home, logs);
  for (const std::string& log : logs) ExpectWholeLines(log);
  EXPECT_EQ(Temporaries(home), std::vector<std::string>{});
}

// A fork that meets another thread's first call into the library, in fresh processes: every
// child can call the library.
TEST(Concurrency, ForkDuringTheFirstCall) {
  const TemporaryDirectory directory;
  // Set in this process so that each child started by exec inherits it; it is unset again at the
  // end.
  setenv("TARNEL4D_HOME", directory.path().c_str(), 1);
  int stuck = 0;
  // Stops at the first child that fails or times out. Up to 1000 runs give the race many chances
  // to occur.
  for (int run = 0; run < 1000 && stuck == 0; ++run) {
    const pid_t child = fork();
    if (child == 0) {
      execl(FORK_AT_FIRST_CALL, FORK_AT_FIRST_CALL, static_cast<char*>(nullptr));
      _exit(254);
    }
    stuck += WaitFor(child) != 0;
  }
  unsetenv("TARNEL4D_HOME");
  EXPECT_EQ(stuck, 0);
}

}  // namespace
