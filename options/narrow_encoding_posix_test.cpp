#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "options/narrow_encoding.h"
#include "options/parser_test_support.h"
#include "options/reference_scanner.h"

namespace {

using options_test::Escaped;
using options_test::TableOf;

// Cases in real locales, compiled by the build into a private LOCPATH.
struct LocaleCase {
  const char* locale;
  const char* text;
  const char* table;
};

void PrintTo(const LocaleCase& c, std::ostream* os) {
  *os << c.locale << " [" << Escaped(c.text) << "]";
}

class InLocale : public testing::TestWithParam<LocaleCase> {
 protected:
  void SetUp() override {
    setenv("LOCPATH", TEST_LOCPATH, 1);
    ASSERT_NE(std::setlocale(LC_ALL, GetParam().locale), nullptr)
        << GetParam().locale << " not found in " << TEST_LOCPATH;
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(InLocale, StepsAndFoldsPerCharacter) {
  EXPECT_EQ(TableOf(GetParam().text), GetParam().table);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InLocale,
    testing::Values(
        // A GBK character whose trail byte is an ASCII capital stays as it is...
        LocaleCase{"zh_CN.GBK", "/\x81\x41:v", "\x81\x41=v"},
        // ...while where 0x81 is a byte by itself, the A after it is a letter of its own.
        LocaleCase{"C.UTF-8", "/\x81\x41:v",
                   "\x81"
                   "a=v"},
        LocaleCase{"de_DE.ISO-8859-1", "/\x81\x41:v",
                   "\x81"
                   "a=v"},
        LocaleCase{"zh_CN.GBK", "/\xA3\xC1:v", "\xA3\xE1=v"},  // fullwidth A to a
        LocaleCase{"zh_CN.GBK", "/X\x81", "x\x81="},           // lead byte as the last byte
        LocaleCase{"zh_CN.GBK", "/\x81 /Y", "y=; \x81="},      // lead byte before a space
        LocaleCase{"C.UTF-8", "/\xC3\x84:\xC3\x84", "\xC3\xA4=\xC3\x84"},  // A-umlaut
        LocaleCase{"C.UTF-8", "/\xC4:v", "\xC4=v"},  // a lone lead byte is not a letter
        LocaleCase{"C.UTF-8", "/\xEF\xBC\xA1", "\xEF\xBD\x81="},    // fullwidth A to a
        LocaleCase{"de_DE.ISO-8859-1", "/\xC4:\xC4", "\xE4=\xC4"},  // A-umlaut
        LocaleCase{"de_DE.ISO-8859-1", "/\xC3\x84", "\xE3\x84="},
        // Turkish: ASCII I still folds to i, not to dotless i; capital dotted I to i.
        LocaleCase{"tr_TR.ISO-8859-9", "/I:v /\xDD\xC7", "i=v; i\xE7="},
        LocaleCase{"ru_RU.KOI8-R", "/\xF6:v", "\xD6=v"},  // Cyrillic ZHE
        LocaleCase{"ru_RU.CP1251", "/\xC6:v", "\xE6=v"},
        // A capital whose lower case wcrtomb holds back (E-circumflex, which may combine with
        // what follows) keeps its bytes rather than vanishing; its lower case is no letter to
        // drop either.
        LocaleCase{"zh_HK.BIG5-HKSCS", "/\x88\x66L:x.log", "\x88\x66l=x.log"},
        LocaleCase{"zh_HK.BIG5-HKSCS", "/\x88\xA7?", "\x88\xA7?="},
        LocaleCase{"zh_HK.BIG5-HKSCS", "/\x88\x66:v", "\x88\x66=v"},
        // A folded letter would join the lone lead byte before it into another character.
        LocaleCase{"ja_JP.SHIFT_JIS", "/\x82L:v", "\x82L=v"},
        LocaleCase{"zh_CN.GBK", "/\xA9X:v", "\xA9X=v"},
        LocaleCase{"zh_TW.EUC-TW", "/\xA2\xA4\xF5\x44:v",
                   "\xA2\xA4\xF5"
                   "d=v"},
        // Roman numeral twelve, whose lower case has four bytes: with them, the lone lead byte
        // 0x94 and the 8 after it would start a four-byte character.
        LocaleCase{"zh_CN.GB18030", "/\x94\x38\xA2\xFB:v", "\x94\x38\xA2\xFB=v"},
        LocaleCase{"zh_CN.GB18030", "/\xA2\xFB:v", "\x81\x36\xC5\x30=v"},
        // Capital I with dot above folds to i, which would join the lone grave accent before it
        // into i with grave, although this locale counts one byte as its longest character.
        LocaleCase{"en_US.ISO_6937", "/\xC1\xC7I:v", "\xC1\xC7I=v"},
        LocaleCase{"C.UTF-8", "/\xC3\x84:v", "\xC3\xA4=v"}));

TEST_P(InLocale, CaseSensitiveParserFindsLButNotl) {
  const CommandLineParser parser("/L:x", true);
  EXPECT_TRUE(parser.HasOption("L"));
  EXPECT_FALSE(parser.HasOption("l"));
}

TEST(InLocaleQueries, FoldMultibyteNames) {
  setenv("LOCPATH", TEST_LOCPATH, 1);
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const CommandLineParser utf8("/\xC3\xA4:1", false);
  EXPECT_STREQ(utf8.GetOptionValue("\xC3\x84"), "1");
  ASSERT_NE(std::setlocale(LC_ALL, "zh_CN.GBK"), nullptr);
  const CommandLineParser gbk("/\xA3\xE1:2 /\x81\x61:3", false);
  EXPECT_STREQ(gbk.GetOptionValue("\xA3\xC1"), "2");
  EXPECT_EQ(gbk.GetOptionValue("\x81\x41"), nullptr);
  EXPECT_STREQ(gbk.GetOptionValue("\x81\x61"), "3");
  std::setlocale(LC_ALL, "C");
}

// Folding lengthens the name here (A with stroke, two bytes, to three), so a scan over the
// table's own text would be overtaken by what it writes.
TEST(InLocaleQueries, ParseOfTheTablesOwnTextActsOnACopy) {
  setenv("LOCPATH", TEST_LOCPATH, 1);
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const char* value = "/\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA\xC8\xBA:x /b:y";
  options_test::InspectableParser parser((std::string("/L:\"") + value + "\"").c_str(), false);
  parser.Parse(parser.GetOptionValue("l"));
  EXPECT_EQ(parser.Table(), TableOf(value));
  EXPECT_STREQ(parser.GetOptionValue("b"), "y");
  std::setlocale(LC_ALL, "C");
}

}  // namespace

namespace {

// UTF-8 is decoded by the parser itself; it must step and fold exactly as the C library's
// mbrtowc, towlower and wcrtomb do, for every sequence of up to three bytes and every
// four-byte sequence that starts with a possible lead byte.
class Utf8AsTheCLibraryHasIt : public testing::Test {
 protected:
  void SetUp() override {
    setenv("LOCPATH", TEST_LOCPATH, 1);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  static std::size_t LibraryLength(const char* p, std::size_t available) {
    std::mbstate_t state{};
    wchar_t wide;
    const std::size_t result = std::mbrtowc(&wide, p, available, &state);
    return result == 0 || result > available ? 1 : result;
  }

  static std::string LibraryFolded(const char* p, std::size_t length) {
    if (length == 1) return std::string(p, 1);
    std::mbstate_t state{};
    wchar_t wide;
    std::mbrtowc(&wide, p, length, &state);
    char lowered[MB_LEN_MAX];
    std::mbstate_t out{};
    const std::size_t n = std::wcrtomb(lowered, static_cast<wchar_t>(std::towlower(wide)), &out);
    return n == static_cast<std::size_t>(-1) ? std::string(p, length) : std::string(lowered, n);
  }

  void Check(const char* bytes, std::size_t size, int& mismatches) {
    const auto& encoding = options::NarrowEncoding::Current();
    const std::size_t length = encoding.CharacterLength(bytes, bytes + size);
    std::string folded;
    encoding.AppendFolded(bytes, bytes + length, folded);
    const std::size_t expected = LibraryLength(bytes, size);
    if (length != expected || (length > 1 && folded != LibraryFolded(bytes, length))) {
      if (++mismatches < 10)
        ADD_FAILURE() << "differs at " << Escaped(std::string(bytes, size).c_str());
    }
  }
};

TEST_F(Utf8AsTheCLibraryHasIt, ForEverySequence) {
  int mismatches = 0;
  char bytes[4];
  for (int a = 0x80; a < 0x100; ++a) {
    bytes[0] = static_cast<char>(a);
    Check(bytes, 1, mismatches);
    for (int b = 1; b < 0x100; ++b) {
      bytes[1] = static_cast<char>(b);
      Check(bytes, 2, mismatches);
      if (a < 0xE0 || a > 0xF4) continue;
      for (int c = 1; c < 0x100; ++c) {
        bytes[2] = static_cast<char>(c);
        Check(bytes, 3, mismatches);
        if (a < 0xF0 || (c & 0xC0) != 0x80) continue;
        for (int d : {0x01, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF}) {
          bytes[3] = static_cast<char>(d);
          Check(bytes, 4, mismatches);
        }
      }
    }
  }
  for (const char* longer : {"\xF8\x88\x80\x80\x80", "\xF8\x87\xBF\xBF\xBF", "\xFB\xBF\xBF\xBF\xBF",
                             "\xFC\x84\x80\x80\x80\x80", "\xFC\x83\x80\x80\x80\x80",
                             "\xFD\xBF\xBF\xBF\xBF\xBF", "\xFE\x80", "\xFF"}) {
    Check(longer, std::strlen(longer), mismatches);
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace

namespace {

std::vector<std::string> TestLocales() {
  std::vector<std::string> names;
  std::istringstream list(TEST_LOCALES);
  for (std::string name; list >> name;) names.push_back(name);
  return names;
}

// The thread's own locale, set with uselocale, is the one followed.
class ThreadLocale : public testing::Test {
 protected:
  void SetUp() override {
    setenv("LOCPATH", TEST_LOCPATH, 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.ISO-8859-1"), nullptr);
  }
  void TearDown() override {
    uselocale(LC_GLOBAL_LOCALE);
    for (const locale_t locale : made_) freelocale(locale);
    std::setlocale(LC_ALL, "C");
  }
  // The locale is made by copying the global one while it is set to name: newlocale, with
  // LOCPATH set, leaks a little inside the C library, which the ASan build reports.
  void Use(const char* name) {
    const std::string global = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, name), nullptr) << name;
    const locale_t locale = duplocale(LC_GLOBAL_LOCALE);
    std::setlocale(LC_CTYPE, global.c_str());
    ASSERT_NE(locale, nullptr);
    made_.push_back(locale);
    uselocale(locale);
  }
  std::vector<locale_t> made_;
};

TEST_F(ThreadLocale, IsFollowedAndLeftAgain) {
  EXPECT_EQ(TableOf("/\x81\x41"),
            "\x81"
            "a=");  // ISO-8859-1: two characters, the A folds
  Use("zh_CN.GBK");
  EXPECT_EQ(TableOf("/\x81\x41"), "\x81\x41=");  // GBK: one character
  uselocale(LC_GLOBAL_LOCALE);
  EXPECT_EQ(TableOf("/\x81\x41"),
            "\x81"
            "a=");
}

// Both character sets are called ISO-8859-1; only one of the locales has A-umlaut's lower case.
TEST_F(ThreadLocale, IsFollowedWhenItsCharacterSetHasTheGlobalOnesName) {
  EXPECT_EQ(TableOf("/\xC4:v"), "\xE4=v");
  Use("POSIX.ISO-8859-1");
  EXPECT_EQ(TableOf("/\xC4:v"), "\xC4=v");
  const CommandLineParser parser("/\xE4:v", false);
  EXPECT_EQ(parser.GetOptionValue("\xC4"), nullptr);
  uselocale(LC_GLOBAL_LOCALE);
  EXPECT_STREQ(parser.GetOptionValue("\xC4"), "v");
}

// Texts mixing the syntax characters, ASCII letters and digits, stray high bytes and
// characters that have another case in the locale, compared with the plainly written rules.
class AgainstTheRules : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    setenv("LOCPATH", TEST_LOCPATH, 1);
    ASSERT_NE(std::setlocale(LC_ALL, GetParam().c_str()), nullptr) << GetParam();
    EnumerateCasedCharacters();
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  // Every character of the locale's character set with another case, as its bytes.
  void EnumerateCasedCharacters() {
    for (wint_t wide = 0x80; wide < 0x30000; ++wide) {
      if (std::towlower(wide) == wide && std::towupper(wide) == wide) continue;
      char bytes[MB_LEN_MAX];
      std::mbstate_t state{};
      const std::size_t length = std::wcrtomb(bytes, static_cast<wchar_t>(wide), &state);
      if (length != 0 && length <= MB_LEN_MAX) cased_.emplace_back(bytes, length);
    }
  }

  std::string RandomText(std::mt19937& random) const {
    static const char kSyntax[] = "-/ :\"";
    std::string text;
    const int pieces = std::uniform_int_distribution<int>(0, 24)(random);
    for (int i = 0; i < pieces; ++i) {
      switch (std::uniform_int_distribution<int>(0, 5)(random)) {
        case 0:
        case 1:
          text += kSyntax[random() % 5];
          break;
        case 2:
          text += static_cast<char>((random() % 2 ? 'A' : 'a') + random() % 26);
          break;
        case 3:
          text += static_cast<char>(random() % 4 ? 0x80 + random() % 0x80 : '0' + random() % 10);
          break;
        default:
          if (!cased_.empty()) text += cased_[random() % cased_.size()];
      }
    }
    return text;
  }

  std::vector<std::string> cased_;
};

TEST_P(AgainstTheRules, OnRandomTexts) {
  std::mt19937 random(12345);
  int compared = 0, differingByDesign = 0, failures = 0;
  for (int round = 0; round < 20000 && failures < 5; ++round) {
    const std::string text = RandomText(random);
    for (const bool caseSensitive : {false, true}) {
      const std::string fault = options_test::TableFault(text, caseSensitive);
      if (!fault.empty()) {
        ++failures;
        ADD_FAILURE() << fault << " for [" << Escaped(text.c_str()) << "]";
      }
      const auto reference = options_test::ReferenceTable(text, caseSensitive);
      // Where the rules' fold would change once more, the parser keeps the name's bytes.
      bool byDesign = false;
      for (const auto& [name, value] : reference) {
        byDesign = byDesign || (!caseSensitive && options_test::ReferenceFold(name) != name);
      }
      if (byDesign) {
        ++differingByDesign;  // the invariants above hold instead
        continue;
      }
      ++compared;
      const std::string expected = options_test::Described(reference);
      if (TableOf(text.c_str(), caseSensitive) != expected) {
        ++failures;
        ADD_FAILURE() << "[" << Escaped(text.c_str()) << "] gave ["
                      << Escaped(TableOf(text.c_str(), caseSensitive).c_str()) << "], the rules ["
                      << Escaped(expected.c_str()) << "]";
      }
    }
  }
  EXPECT_GT(compared, 39000) << differingByDesign << " may differ by design";
  RecordProperty("casedCharacters", static_cast<int>(cased_.size()));
  RecordProperty("compared", compared);
  RecordProperty("differingByDesign", differingByDesign);
}

INSTANTIATE_TEST_SUITE_P(Locales, AgainstTheRules, testing::ValuesIn(TestLocales()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
