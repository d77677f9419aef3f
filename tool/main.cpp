#include <string>

#include "tool/platform.h"
#include "tool/program.h"

int main(int argc, char** argv) {
  platform::PrepareProcess();
  const std::string refused = platform::RefusedArgument(argc, argv);
  if (!refused.empty()) {
    Report(refused);
    return 2;  // a usage error: nothing asked of the library, nothing switched
  }
  const std::string arguments = platform::ArgumentsText(argc, argv);
  return RunKestrovane(arguments.c_str());
}
