/*
 * Reads a file whole into a string, in binary mode so line breaks stay as written; both ReadFile
 * overloads share one template.
 */
#include "tests/process.h"

#include <fstream>
#include <sstream>

namespace {

template <typename Path>
std::string ReadWhole(const Path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

}  // namespace

std::string ReadFile(const std::string& path) { return ReadWhole(path); }
std::string ReadFile(const std::filesystem::path& path) { return ReadWhole(path); }
