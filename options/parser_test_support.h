#pragma once

// Helpers for the parser's tests: the whole table as text, readable names for cases, and the
// invariants every table must meet.
#include <map>
#include <string>

#include "options/command_line_parser.h"
#include "options/narrow_encoding.h"

namespace options_test {

// Sees the whole table, so that a case can say exactly what it holds.
// "name=value; name=value", in the order given.
template <typename Options>
std::string Described(const Options& options) {
  std::string described;
  for (const auto& [name, value] : options) {
    if (!described.empty()) described += "; ";
    described.append(name).append("=").append(value);
  }
  return described;
}

class InspectableParser : public CommandLineParser {
 public:
  using CommandLineParser::CommandLineParser;
  using CommandLineParser::StoredOptions;

  // "name=value; name=value", ordered by name.
  std::string Table() const { return Described(StoredOptions()); }
};

inline std::string TableOf(const char* text, bool caseSensitive = false) {
  return InspectableParser(text, caseSensitive).Table();
}

// Test names show the text with its bytes outside printable ASCII as \xNN.
inline std::string Escaped(const char* text) {
  std::string escaped;
  for (const char* p = text; *p; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte > 0x20 && byte < 0x7f) {
      escaped += *p;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      escaped.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
    }
  }
  return escaped;
}

// What is wrong with the table that a parser gives for text, or "" when it holds together:
// every stored name non-empty and found again by HasOption and GetOptionValue, with its value;
// folding a stored name again changes nothing; no ASCII capital stays in a folded name unless a
// byte above 0x7F stands before it (it may then be the second byte of a character); every value
// a piece of the text; Parse(nullptr) keeps the table; parsing the text again, or a copy of a
// value of the table's own given straight back to Parse, gives what a copy would.
inline std::string TableFault(const std::string& text, bool caseSensitive) {
  InspectableParser parser(text.c_str(), caseSensitive);
  const std::string table = parser.Table();
  const auto stored = parser.StoredOptions();
  for (const auto& [nameView, value] : stored) {
    const std::string name(nameView);
    if (name.empty()) return "a stored name is empty";
    if (!parser.HasOption(name.c_str()))
      return "stored name [" + Escaped(name.c_str()) + "] not found";
    if (std::string(parser.GetOptionValue(name.c_str())) != value)
      return "lookup gave another value";
    if (text.find(value) == std::string::npos) return "a value is not a piece of the text";
    if (caseSensitive) continue;
    std::string again;
    options::NarrowEncoding::Current().AppendFolded(name.data(), name.data() + name.size(), again);
    if (again != name) {
      return "folding [" + Escaped(name.c_str()) + "] again gave [" + Escaped(again.c_str()) + "]";
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] >= 'A' && name[i] <= 'Z' &&
          (i == 0 || static_cast<unsigned char>(name[i - 1]) < 0x80)) {
        return "[" + Escaped(name.c_str()) + "] keeps an ASCII capital";
      }
    }
  }
  parser.Parse(nullptr);
  if (parser.Table() != table) return "Parse(nullptr) changed the table";
  parser.Parse(text.c_str());
  if (parser.Table() != table) return "parsing again gave another table";
  for (const auto& [name, value] : parser.StoredOptions()) {
    const std::string copy(value);
    const std::string fromCopy = TableOf(copy.c_str(), caseSensitive);
    InspectableParser own(text.c_str(), caseSensitive);
    own.Parse(own.GetOptionValue(std::string(name).c_str()));
    if (own.Table() != fromCopy) return "parsing a value of the table's own differs from a copy";
    break;  // one value is enough
  }
  return "";
}

}  // namespace options_test
