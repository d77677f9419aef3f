#include "options/command_line_parser.h"

#include "options/narrow_encoding.h"

namespace options {
namespace {

constexpr auto npos = std::string_view::npos;

// One option as the scanning rules find it; positions are offsets in the text scanned.
struct ScannedOption {
  std::size_t marker;
  std::string_view name;
  std::size_t valueStart;  // just past the colon; npos when the option has no value
  std::string_view value;  // without its quotes
  bool quoteLeftOpen;      // the value opened a quote that the text never closes
};

// Calls found(const ScannedOption&) for each option of text in turn, empty names included.
template <typename Found>
void ScanOptions(std::string_view text, Found found) {
  std::size_t cursor = 0;
  while (cursor < text.size()) {
    const std::size_t marker = FindCharacter(text, cursor, "-/");
    if (marker == npos || marker + 1 == text.size()) return;
    const std::size_t name = marker + 1;  // markers are single bytes
    const std::size_t separator = FindCharacter(text, name, " :");
    ScannedOption option{marker, text.substr(name, separator - name), npos, {}, false};
    if (separator == npos || text[separator] == ' ' || separator + 1 == text.size()) {
      found(option);
      if (separator == npos) return;
      cursor = separator + 1;
      continue;
    }
    std::size_t value = option.valueStart = separator + 1;
    std::size_t valueEnd;
    if (text[value] == '"') {
      valueEnd = FindCharacter(text, ++value, "\"");
      option.quoteLeftOpen = valueEnd == npos;
    } else {
      valueEnd = FindCharacter(text, value, " ");
    }
    option.value = text.substr(value, valueEnd - value);
    found(option);
    if (valueEnd == npos) return;  // an unclosed quote or the last word takes the rest
    cursor = valueEnd + 1;
  }
}

}  // namespace

std::size_t FindCharacter(std::string_view text, std::size_t from, std::string_view wanted) {
  const NarrowEncoding& encoding = NarrowEncoding::Current();
  const char* const end = text.data() + text.size();
  for (const char* p = text.data() + from; p < end; p += encoding.CharacterLength(p, end)) {
    for (const char c : wanted) {
      if (*p == c) return static_cast<std::size_t>(p - text.data());
    }
  }
  return npos;
}

std::size_t ValueStart(std::string_view argument) {
  std::size_t start = npos;
  ScanOptions(argument, [&start](const ScannedOption& option) {
    if (option.marker == 0) start = option.valueStart;
  });
  return start;
}

bool LeavesQuoteOpen(std::string_view argument) {
  bool open = false;
  ScanOptions(argument, [&open](const ScannedOption& option) { open = option.quoteLeftOpen; });
  return open;
}

}  // namespace options

CommandLineParser::CommandLineParser(const char* text, bool caseSensitive)
    : caseSensitive_(caseSensitive) {
  Parse(text);
}

CommandLineParser::~CommandLineParser() = default;

std::string CommandLineParser::StoredName(std::string_view name) const {
  if (caseSensitive_) return std::string(name);
  std::string folded;
  options::NarrowEncoding::Current().AppendFolded(name.data(), name.data() + name.size(), folded);
  return folded;
}

void CommandLineParser::Parse(const char* text) {
  if (text == nullptr) return;
  // Filled apart and swapped in: the text may be one of the old table's own values.
  std::map<std::string, Option, std::less<>> table;
  options::ScanOptions(text, [&](const options::ScannedOption& option) {
    if (option.name.empty()) return;  // an empty name adds nothing
    const auto [stored, added] = table.try_emplace(StoredName(option.name));
    if (added) stored->second = Option{text[option.marker], std::string(option.value)};
  });
  table_.swap(table);
}

bool CommandLineParser::HasOption(const char* name) const {
  return GetOptionValue(name) != nullptr;
}

const char* CommandLineParser::GetOptionValue(const char* name) const {
  const auto option = table_.find(StoredName(name ? name : ""));
  return option == table_.end() ? nullptr : option->second.value.c_str();
}

std::vector<std::string> CommandLineParser::OptionsAsWritten() const {
  std::vector<std::string> written;
  for (const auto& [name, option] : table_) written.push_back(option.marker + name);
  return written;
}

std::vector<std::pair<std::string_view, std::string_view>> CommandLineParser::StoredOptions()
    const {
  std::vector<std::pair<std::string_view, std::string_view>> stored;
  for (const auto& [name, option] : table_) stored.emplace_back(name, option.value);
  return stored;
}
