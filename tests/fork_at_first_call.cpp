// A process whose first call into the library, in one thread, meets a fork in another: the child
// must be able to call the library too. Exit status 0 when it could, 1 when it could not (or
// waited 5 seconds for it).
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tool/fax_library.h"

int main() {
  std::thread first([] { FaxUnregisterApp(FaxRegisterApp(0, 0)); });
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);
    _exit(FaxUnregisterApp(FaxRegisterApp(0, 0)) != 0 ? 0 : 1);
  }
  first.join();
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
