#include <string>

#include "tool/platform.h"
#include "tool/program.h"

int main(int argc, char** argv) {
  platform::PrepareProcess();
  const std::string commandLine = platform::ProcessCommandLine(argc, argv);
  return RunKestrovane(commandLine.c_str());
}
