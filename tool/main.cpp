#include <string>

#include "tool/platform.h"
#include "tool/program.h"

int main(int argc, char** argv) {
  platform::PrepareProcess();
  const std::string refused = platform::RefusedArgument(argc, argv);
  const std::string arguments = platform::ArgumentsText(argc, argv);
  if (!refused.empty() && !AsksForUsage(arguments.c_str())) {
    Report(refused);
    return 2;  // a usage error: nothing asked of the library, nothing switched
  }
  return RunKestrovane(arguments.c_str());
}
