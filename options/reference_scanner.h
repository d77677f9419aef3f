#pragma once

// The parser's rules written out plainly, for the tests to hold CommandLineParser against: byte
// loops and the C library's mbrtowc, towlower and wcrtomb for every character, in the calling
// thread's current locale; no tables, no caches, no fast paths, and no care for speed.
#include <climits>
#include <cwchar>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

namespace options_test {

// The byte length of the character at text[at], stepping no further than end; a byte that
// starts no valid character is one character by itself.
inline std::size_t ReferenceLength(const std::string& text, std::size_t at, std::size_t end) {
  std::mbstate_t state{};
  wchar_t wide;
  const std::size_t result = std::mbrtowc(&wide, text.data() + at, end - at, &state);
  if (result == 0 || result > end - at) return 1;
  return result;
}

inline std::vector<std::size_t> ReferenceLengths(const std::string& text) {
  std::vector<std::size_t> lengths;
  for (std::size_t at = 0; at < text.size(); at += lengths.back()) {
    lengths.push_back(ReferenceLength(text, at, text.size()));
  }
  return lengths;
}

// The lower case of one character taken alone: ASCII letters as A to Z; any other character
// through towlower, when its lower case is another character than NUL, is its own lower case,
// and is written back by wcrtomb on its own as one character; otherwise the character itself.
inline std::string ReferenceLowerOfCharacter(const std::string& character) {
  if (character.size() == 1 && character[0] >= 'A' && character[0] <= 'Z') {
    return std::string(1, static_cast<char>(character[0] - 'A' + 'a'));
  }
  if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) return character;
  std::mbstate_t state{};
  wchar_t wide;
  if (std::mbrtowc(&wide, character.data(), character.size(), &state) != character.size() ||
      !std::mbsinit(&state)) {
    return character;
  }
  const wint_t lower = std::towlower(static_cast<wint_t>(wide));
  if (lower == static_cast<wint_t>(wide) || lower == 0 || std::towlower(lower) != lower ||
      (lower >= 'A' && lower <= 'Z')) {
    return character;
  }
  char written[MB_LEN_MAX];
  std::mbstate_t writeState{};
  const std::size_t length = std::wcrtomb(written, static_cast<wchar_t>(lower), &writeState);
  if (length == 0 || length > MB_LEN_MAX || !std::mbsinit(&writeState)) return character;
  std::mbstate_t readState{};
  wchar_t readBack;
  if (std::mbrtowc(&readBack, written, length, &readState) != length ||
      static_cast<wint_t>(readBack) != lower) {
    return character;
  }
  return std::string(written, length);
}

// Folds a name character by character; a character whose lower case would make the text,
// stepped again from its start, step otherwise up to that character's end keeps its bytes.
inline std::string ReferenceFold(const std::string& name) {
  std::string folded;
  std::vector<std::size_t> foldedLengths;
  std::size_t at = 0;
  for (const std::size_t length : ReferenceLengths(name)) {
    const std::string character = name.substr(at, length);
    std::string lower = ReferenceLowerOfCharacter(character);
    const std::string trial = folded + lower + name.substr(at + length);
    std::vector<std::size_t> expected = foldedLengths;
    expected.push_back(lower.size());
    std::size_t stepped = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (ReferenceLength(trial, stepped, trial.size()) != expected[i]) {
        lower = character;
        break;
      }
      stepped += expected[i];
    }
    folded += lower;
    foldedLengths.push_back(lower.size());
    at += length;
  }
  return folded;
}

// The table that the scanning rules give for text, with names folded when caseSensitive is
// false: name to value, the first occurrence winning.
inline std::map<std::string, std::string> ReferenceTable(const std::string& text,
                                                         bool caseSensitive) {
  std::map<std::string, std::string> table;
  const std::size_t end = text.size();
  // The first character at or after from that is one of the single bytes in set, or end.
  auto find = [&](std::size_t from, const std::string& set) {
    while (from < end) {
      const std::size_t length = ReferenceLength(text, from, end);
      if (length == 1 && set.find(text[from]) != std::string::npos) return from;
      from += length;
    }
    return end;
  };
  auto add = [&](std::size_t name, std::size_t nameEnd, const std::string& value) {
    if (name == nameEnd) return;
    std::string stored = text.substr(name, nameEnd - name);
    if (!caseSensitive) stored = ReferenceFold(stored);
    table.emplace(stored, value);  // does nothing when the name is there already
  };
  std::size_t cursor = 0;
  while (cursor < end) {
    const std::size_t marker = find(cursor, "-/");
    if (marker == end || marker + 1 == end) break;
    const std::size_t name = marker + 1;
    const std::size_t separator = find(name, " :");
    if (separator == end) {
      add(name, end, "");
      break;
    }
    if (text[separator] == ' ' || separator + 1 == end) {
      add(name, separator, "");
      cursor = separator + 1;
      continue;
    }
    std::size_t value = separator + 1;
    std::size_t valueEnd;
    if (text[value] == '"') {
      ++value;
      valueEnd = find(value, "\"");
    } else {
      valueEnd = find(value, " ");
    }
    add(name, separator, text.substr(value, valueEnd - value));
    if (valueEnd == end) break;
    cursor = valueEnd + 1;
  }
  return table;
}

}  // namespace options_test
