// libFuzzer target for CommandLineParser. The first byte of an input chooses one of the test
// locales (from LOCPATH); the rest is the text. Every table
// must hold together (TableFault), and for short texts match the plainly written rules, except
// for a name whose fold by those rules would not stay as it is when folded again.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "options/parser_test_support.h"
#include "options/reference_scanner.h"

namespace {

std::vector<std::string> locales;
std::size_t current = SIZE_MAX;

void Require(bool condition, const std::string& what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken in %s: %s\n", std::setlocale(LC_CTYPE, nullptr),
                 what.c_str());
    std::abort();
  }
}

void CheckAgainstReference(const std::string& text) {
  const auto reference = options_test::ReferenceTable(text, false);
  const options_test::InspectableParser parser(text.c_str(), false);
  for (const auto& [name, value] : reference) {
    if (options_test::ReferenceFold(name) != name) continue;  // may differ by design
    const char* found = parser.GetOptionValue(name.c_str());
    Require(found != nullptr && value == found,
            "differs from the rules at [" + options_test::Escaped(name.c_str()) + "]");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::istringstream names(TEST_LOCALES);
  for (std::string name; names >> name;) {
    if (!std::setlocale(LC_ALL, name.c_str())) {
      std::fprintf(stderr, "locale %s not found (LOCPATH?)\n", name.c_str());
      std::abort();
    }
    locales.push_back(name);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chosen = data[0] % locales.size();
  if (chosen != current) std::setlocale(LC_ALL, locales[chosen].c_str());
  current = chosen;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string untilNul(text.c_str());  // the parser sees a zero-terminated text
  for (const bool caseSensitive : {false, true}) {
    const std::string fault = options_test::TableFault(untilNul, caseSensitive);
    Require(fault.empty(), fault);
  }
  if (untilNul.size() <= 256) CheckAgainstReference(untilNul);
  return 0;
}
