#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Runs a program as a real process and captures what it wrote, through files.
struct Launch {
  std::string program;                        // the file to run
  std::vector<std::string> arguments;         // argv, argv[0] first; joined by spaces on Windows
  std::string commandLine;                    // Windows: this exact text instead of the arguments
  std::vector<std::string> environment;       // NAME=value entries added to the test's own
  std::vector<std::string> unsetEnvironment;  // names taken out of it
  bool standardOutputClosed = false;          // a pipe nobody reads, so that every write fails
  std::string workingDirectory;               // the test's own, if empty
  // Windows: every text above is UTF-8, and the program is started through the Unicode calls
  // with a Unicode environment; otherwise they are the ANSI code page's text, as they stand.
  bool unicode = false;
};

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

Outcome RunProcess(const Launch& launch);

// The one way the tests start the tool: the program file, run as `argv0 arguments...`, with the
// given NAME=value entries added to the test's environment, later ones over earlier ones.
inline Launch LaunchOfTool(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           const std::string& argv0 = "kestrovane") {
  Launch launch;
  launch.program = program;
  launch.arguments = {argv0};
  launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
  launch.environment = environment;
  return launch;
}

// A fresh empty directory under the test's temporary folder, removed with everything in it when
// the object goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
std::string ReadFile(const std::string& path);            // a path in the narrow encoding
std::string ReadFile(const std::filesystem::path& path);  // any path, on Windows too
bool FileExists(const std::string& path);

// What differs by platform in the tests' expectations.
std::string PathIn(const std::string& directory, const std::string& name);
std::string AsTextOutput(const std::string& text);  // line breaks as a text-mode stream writes them
std::string SystemErrorText(int code);              // how the tool words an error code
extern const int kMissingDirectoryError;            // opening a file in a missing directory
