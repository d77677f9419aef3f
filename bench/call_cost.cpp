// What one call of the library costs with logging off, beside one stat of the setting file:
// every call looks at the setting, so that stat is its floor. Each library given (say, the build
// before a change and after it) is loaded into one process and timed in alternating rounds, so
// that the load of a shared machine falls on all alike. That is done in each environment a
// process may run in: TARNEL4D_HOME set; only HOME set; none of them, the home taken from the
// password database (run as root: a private tmpfs over that home, in a mount namespace of its
// own, keeps the real one untouched); none of them, for a user without a password entry.
//   call_cost [--quick] <libtarnel4d.so> [<another libtarnel4d.so> ...]
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tool/fax_library.h"

namespace {

struct Library {
  std::string path;
  FaxAppHandle (*registerApp)(uint32_t, uint32_t);
  int32_t (*enableDebug)(FaxAppHandle, int32_t, const char*);
  int32_t (*unregisterApp)(FaxAppHandle);
  std::vector<double> nanoseconds;  // per call, one a round
};

template <typename Function>
Function Bound(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "call_cost: %s\n", dlerror());
    std::exit(1);
  }
  return reinterpret_cast<Function>(symbol);
}

Library Load(const std::string& path) {
  // Each copy of the library keeps its own state, as in a process of its own.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "call_cost: %s\n", dlerror());
    std::exit(1);
  }
  return {path,
          Bound<FaxAppHandle (*)(uint32_t, uint32_t)>(library, "FaxRegisterApp"),
          Bound<int32_t (*)(FaxAppHandle, int32_t, const char*)>(library, "FaxEnableDebug"),
          Bound<int32_t (*)(FaxAppHandle)>(library, "FaxUnregisterApp"),
          {}};
}

double NanosecondsEach(long count, const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) work();
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / static_cast<double>(count);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Sets up the environment named, for this process alone, and gives the path of the setting file
// that calls look at there (the floor's file where there is none); empty when this machine does
// not allow the environment.
std::string EnterEnvironment(const std::string& name, const std::string& home) {
  unsetenv("TARNEL4D_HOME");
  unsetenv("XDG_STATE_HOME");
  unsetenv("HOME");
  const std::string state = "/.local/state/tarnel4d/setting";
  if (name == "TARNEL4D_HOME set") {
    setenv("TARNEL4D_HOME", (home + "/own").c_str(), 1);
    return home + "/own/setting";
  }
  if (name == "only HOME set") {
    setenv("HOME", (home + "/user").c_str(), 1);
    return home + "/user" + state;
  }
  if (geteuid() != 0) return "";
  if (name == "no HOME, a password entry") {
    const passwd* entry = getpwuid(geteuid());
    const bool entered = entry && unshare(CLONE_NEWNS) == 0 &&
                         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         mount("tmpfs", entry->pw_dir, "tmpfs", 0, "mode=0700") == 0;
    return entered ? entry->pw_dir + state : "";
  }
  constexpr uid_t kNoEntry = 61009;  // no password entry, no home
  const bool entered =
      getpwuid(kNoEntry) == nullptr && setgid(kNoEntry) == 0 && setuid(kNoEntry) == 0;
  return entered ? home + "/floor" : "";
}

// Times each library in the environment named, beside a stat of the setting file there, and
// prints what it found; runs in a child of its own, in home.
void TimeIn(const std::string& environment, const std::string& home,
            const std::vector<std::string>& paths, bool quick) {
  const std::string floor = EnterEnvironment(environment, home);
  if (floor.empty()) {
    std::printf("%s: not measured, this machine does not allow it\n", environment.c_str());
    return;
  }
  std::vector<Library> libraries;
  for (const std::string& path : paths) libraries.push_back(Load(path));
  const FaxAppHandle app = libraries[0].registerApp(0, 0);
  libraries[0].enableDebug(app, 0, nullptr);  // a setting, saying off, where there is a home
  libraries[0].unregisterApp(app);

  const int rounds = quick ? 1 : 9;
  const long count = quick ? 100 : 200000;
  std::vector<double> stats;
  for (int round = 0; round < rounds; ++round) {
    stats.push_back(NanosecondsEach(count, [&floor] {
      struct stat status;
      fstatat(AT_FDCWD, floor.c_str(), &status, AT_SYMLINK_NOFOLLOW);
    }));
    for (Library& library : libraries) {
      // A registration and its release: two calls.
      library.nanoseconds.push_back(
          NanosecondsEach(count, [&library] { library.unregisterApp(library.registerApp(0, 0)); }) /
          2);
    }
  }
  const double stat = Median(stats);
  std::printf("%s: one stat %.0f ns (median of %d rounds)\n", environment.c_str(), stat, rounds);
  for (const Library& library : libraries) {
    const double call = Median(library.nanoseconds);
    std::printf("  %s: %.0f ns a call, %.2fx the stat\n", library.path.c_str(), call, call / stat);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  if (argc < 2 + quick) {
    std::fprintf(stderr, "usage: call_cost [--quick] <library> [<library> ...]\n");
    return 2;
  }
  const std::vector<std::string> paths(argv + 1 + quick, argv + argc);
  char home[] = "/tmp/call-cost.XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  chmod(home, 0755);  // a user without a password entry stats the floor too
  std::ofstream(std::string(home) + "/floor") << "tarnel4d setting 1\ndebug off\nend\n";
  bool measured = true;
  for (const char* environment : {"TARNEL4D_HOME set", "only HOME set", "no HOME, a password entry",
                                  "no HOME, no password entry"}) {
    const pid_t child = fork();
    if (child == 0) {
      TimeIn(environment, home, paths, quick);
      std::_Exit(0);
    }
    int status = -1;
    measured = measured && waitpid(child, &status, 0) == child && status == 0;
  }
  std::filesystem::remove_all(home);
  return measured ? 0 : 1;
}
