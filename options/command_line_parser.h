#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Scans one whole command-line text (program path first, then the arguments as typed) into a
// table of options. An option is a marker (- or /), a name, and optionally a colon and a value;
// a value may be enclosed in double quotes. The text is stepped through per character of the
// process's narrow encoding, so a byte inside a multibyte character is never taken for a marker,
// separator or quote.
class CommandLineParser {
 public:
  // text may be nullptr: the table starts empty. With caseSensitive false, option names are
  // folded to lower case when stored and when looked up.
  CommandLineParser(const char* text, bool caseSensitive);
  virtual ~CommandLineParser();

  // Replaces the table with the options in text; nullptr keeps the table as it is.
  void Parse(const char* text);

  // name may be nullptr: the empty name, which is never in the table.
  bool HasOption(const char* name) const;

  // nullptr when the option is absent, "" when it was given without a value. The text belongs
  // to the table and stays valid until the next Parse or the parser's destruction.
  const char* GetOptionValue(const char* name) const;

  // Every option in the table as its first occurrence was written: its marker, then its stored
  // (folded) name; ordered by name.
  std::vector<std::string> OptionsAsWritten() const;

 protected:
  // Every stored option as (name, value), ordered by name; for code that inspects the table.
  std::vector<std::pair<std::string_view, std::string_view>> StoredOptions() const;

 private:
  struct Option {
    char marker;  // as the first occurrence was written
    std::string value;
  };

  std::string StoredName(std::string_view name) const;

  bool caseSensitive_;
  std::map<std::string, Option, std::less<>> table_;  // by stored name
};

// How one argument of an argument vector reads to the parser on its own, for code that forms a
// command-line text from one. Positions are byte offsets; std::string_view::npos means none.
namespace options {

// The first character at or after from (where a character starts) that is one of the ASCII
// characters in wanted, stepping per character as the parser does.
std::size_t FindCharacter(std::string_view text, std::size_t from, std::string_view wanted);

// Where the value of the option that the argument starts with ("/name:value") begins, just past
// its colon; npos when the argument starts with no option that has a value.
std::size_t ValueStart(std::string_view argument);

// Whether the parser, scanning the argument alone, would end inside a quoted value, which would
// then run on into whatever follows the argument.
bool LeavesQuoteOpen(std::string_view argument);

}  // namespace options
