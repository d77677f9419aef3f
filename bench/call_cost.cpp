// What one call of the library costs with logging off, beside one stat of the setting file:
// every call now looks at the setting, so that stat is its floor. Each library given (say, the
// build before a change and after it) is loaded into this one process and timed in alternating
// rounds, so that the load of a shared machine falls on all alike.
//   call_cost [--quick] <libtarnel4d.so> [<another libtarnel4d.so> ...]
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  if (argc < 2 + quick) {
    std::fprintf(stderr, "usage: call_cost [--quick] <library> [<library> ...]\n");
    return 2;
  }
  char home[] = "/tmp/call-cost.XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  setenv("TARNEL4D_HOME", home, 1);
  std::vector<Library> libraries;
  for (int i = 1 + quick; i < argc; ++i) libraries.push_back(Load(argv[i]));

  const FaxAppHandle app = libraries[0].registerApp(0, 0);
  if (libraries[0].enableDebug(app, 0, nullptr) == 0) return 1;  // a setting, saying off
  libraries[0].unregisterApp(app);
  const std::string setting = std::string(home) + "/setting";

  const int rounds = quick ? 1 : 9;
  const long count = quick ? 100 : 200000;
  std::vector<double> stats;
  for (int round = 0; round < rounds; ++round) {
    stats.push_back(NanosecondsEach(count, [&setting] {
      struct stat status;
      fstatat(AT_FDCWD, setting.c_str(), &status, AT_SYMLINK_NOFOLLOW);
    }));
    for (Library& library : libraries) {
      // A registration and its release: two calls.
      library.nanoseconds.push_back(
          NanosecondsEach(count, [&library] { library.unregisterApp(library.registerApp(0, 0)); }) /
          2);
    }
  }
  const double stat = Median(stats);
  std::printf("one stat of the setting file: %.0f ns (median of %d rounds)\n", stat, rounds);
  for (const Library& library : libraries) {
    const double call = Median(library.nanoseconds);
    std::printf("%s: %.0f ns a call, %.2fx the stat\n", library.path.c_str(), call, call / stat);
  }
  std::filesystem::remove_all(home);
  return 0;
}
