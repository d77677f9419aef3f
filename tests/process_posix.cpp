/*
 * Implements the test process helpers with POSIX calls: RunProcess forks, points the child's
 * standard streams at files in a throwaway directory, applies environment and directory changes,
 * and execs the program, while the parent waits and reads both files back.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/process.h"

TemporaryDirectory::TemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  path_ = std::string(base && *base ? base : "/tmp") + "/kestrovane-test.XXXXXX";
  // mkdtemp replaces the six X characters in place, which is why path_ is passed as writable data.
  if (mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
}

TemporaryDirectory::~TemporaryDirectory() { std::filesystem::remove_all(path_); }

bool FileExists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

std::string PathIn(const std::string& directory, const std::string& name) {
  return directory + "/" + name;
}

std::string AsTextOutput(const std::string& text) { return text; }

std::string SystemErrorText(int code) { return std::strerror(code); }

const int kMissingDirectoryError = ENOENT;

Outcome RunProcess(const Launch& launch) {
  const TemporaryDirectory capture;
  const std::string outPath = capture.path() + "/out";
  int unread[2] = {-1, -1};
  if (launch.standardOutputClosed) {
    if (pipe(unread) != 0) throw std::runtime_error("pipe failed");
    // Closing the read end at once leaves the pipe with no reader, so the child's writes to
    // standard output fail.
    close(unread[0]);
  }
  const std::string errPath = capture.path() + "/err";
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // A closed pipe is met as a user's shell meets it: the signal at its default, which ends a
    // program that does not see to it itself (ignored signals would stay ignored across exec).
    signal(SIGPIPE, SIG_DFL);
    const int out = launch.standardOutputClosed
                        ? unread[1]
                        : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    // Status 125 reports that the child could not set up its streams or directory; 126 below
    // reports that execv failed.
    if (out < 0 || err < 0 || in < 0) _exit(125);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!launch.workingDirectory.empty() && chdir(launch.workingDirectory.c_str()) != 0) _exit(125);
    for (const std::string& name : launch.unsetEnvironment) unsetenv(name.c_str());
    // putenv puts each string itself into the environment; a later entry for the same name
    // replaces an earlier one.
    for (const std::string& entry : launch.environment) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    for (const std::string& argument : launch.arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(launch.program.c_str(), argv.data());
    _exit(126);
  }
  if (launch.standardOutputClosed) close(unread[1]);
  int status = 0;
  // waitpid is called again while it fails, as when a signal interrupts it.
  while (waitpid(child, &status, 0) < 0) {
  }
  Outcome outcome;
  // A child ended by signal 9, for example, gives 137, as a shell reports it.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = ReadFile(outPath);
  outcome.err = ReadFile(errPath);
  return outcome;
}
