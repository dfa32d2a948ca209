#include "platform/UnicodeText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using natural_order::numericCompare;

namespace {

struct CompareCase {
  std::string a;
  std::string b;
  ComparisonResult expected;
};

const std::string kArabic1 = "\u0661", kArabic2 = "\u0662", kArabic0 = "\u0660";
const std::string kFullwidth3 = "\uFF13";
const std::string kDevanagari9 = "\u096F";

TEST(NumericCompare, Table) {
  const std::vector<CompareCase> cases = {
      {"f1.dpx", "f2.dpx", kOrderedAscending},
      {"f2.dpx", "f10.dpx", kOrderedAscending},
      {"f10.dpx", "f1.dpx", kOrderedDescending},
      {"shot.0999.dpx", "shot.1000.dpx", kOrderedAscending},
      {"shot.9999.dpx", "shot.10000.dpx", kOrderedAscending},
      {"f01.dpx", "f1.dpx", kOrderedSame},  // leading zeros don't count
      {"same", "same", kOrderedSame},
      {"", "", kOrderedSame},
      {"", "a", kOrderedAscending},
      {"abc", "abcd", kOrderedAscending},
      {"B", "a", kOrderedAscending},  // case-sensitive, code point order
      {"shot", "Shot", kOrderedDescending},
      {"a12", "a1b", kOrderedDescending},
      {"a1", "aa", kOrderedAscending},  // digits sort where '0'-'9' do
      {"a-", "a1", kOrderedAscending},
      {"f1x", "f1y", kOrderedAscending},  // equal runs: compare goes on
      {"f1.2", "f1.10", kOrderedAscending},
      // Other scripts' decimal digits are digits with their values.
      {"f" + kArabic2, "f10", kOrderedAscending},
      {"f" + kArabic1 + kArabic0, "f9", kOrderedDescending},
      {"f" + kArabic1 + kArabic0, "f10", kOrderedSame},
      {"f1" + kArabic2, "f12", kOrderedSame},  // one run across scripts
      {"f" + kFullwidth3, "f2", kOrderedDescending},
      {"f" + kDevanagari9, "f10", kOrderedAscending},
      // Superscript two is a number but no decimal digit.
      {"f2", "f\u00B2", kOrderedAscending},
      // Runs longer than any integer type.
      {"x" + std::string(40, '9'), "x1" + std::string(40, '0'), kOrderedAscending},
      {"x" + std::string(30, '0') + "7", "x7", kOrderedSame},
      {"x" + std::string(50, '5') + "4", "x" + std::string(50, '5') + "3", kOrderedDescending},
      {"x" + std::string(60, '1') + "a", "x" + std::string(60, '1') + "b", kOrderedAscending},
      // An undecodable byte is not the character of the same value.
      {"\xFF", "\xC3\xBF", kOrderedDescending},
      {"a\xFF", "a\xFF", kOrderedSame},
      {"a\xFE", "a\xFF", kOrderedAscending},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numericCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    const auto reversed = static_cast<ComparisonResult>(-static_cast<int>(c.expected));
    EXPECT_EQ(numericCompare(c.b, c.a), reversed) << c.b << " vs " << c.a;
  }
}

// Sorting relies on a consistent order: check transitivity over names that
// mix scripts of digits with other characters around '0'-'9'.
TEST(NumericCompare, OrderIsTransitive) {
  const std::vector<std::string> names = {
      "9", "10", kArabic1, kArabic2 + kArabic0, "A", "/", ":", kFullwidth3, "\xFF", "\u00B2",
      "a1", "a" + kArabic1, "a", "aA", "a-", "0009", kDevanagari9 + "0", "",
  };
  for (const auto& x : names)
    for (const auto& y : names)
      for (const auto& z : names) {
        if (numericCompare(x, y) <= 0 && numericCompare(y, z) <= 0) {
          EXPECT_LE(numericCompare(x, z), 0) << x << " <= " << y << " <= " << z;
        }
      }
}

// The sort key made once per name orders every pair as the comparison does,
// and the keyed sort gives numericLess's order.
TEST(NumericCompare, SortKeysOrderAsTheComparison) {
  const std::vector<std::string> names = {
      "9", "10", kArabic1, kArabic2 + kArabic0, "A", "/", ":", kFullwidth3, "\xFF", "\u00B2", "\xC3\xBF",
      "a1", "a" + kArabic1, "a", "aA", "a-", "0009", kDevanagari9 + "0", "", "0", "00", "f1.dpx", "f01.dpx",
      "f1a", "f01b", "f10", "f1.10", "f1.9", "x" + std::string(60, '1') + "a", "x" + std::string(61, '1'),
      "shot.0001.dpx", "shot.0001.dpx.bak", "shot.10000.dpx", "shot.9999.dpx", "a\xFE", "a\xFF",
  };
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& x : names) {
    for (const auto& y : names) {
      const std::string kx = natural_order::numericSortKey(x);
      const std::string ky = natural_order::numericSortKey(y);
      EXPECT_EQ(sign(kx.compare(ky)), static_cast<int>(numericCompare(x, y))) << x << " vs " << y;
    }
  }
  std::vector<std::string> byComparison = names;
  std::sort(byComparison.begin(), byComparison.end(), natural_order::numericLess);
  std::vector<std::string> byKeys(names.rbegin(), names.rend());
  natural_order::sortNumerically(byKeys, [](const std::string& n) -> const std::string& { return n; });
  EXPECT_EQ(byKeys, byComparison);
}

TEST(NumericCompare, NumericLessBreaksTiesByBytes) {
  std::vector<std::string> a = {"f1.dpx", "f01.dpx", "f001.dpx", "f2.dpx"};
  std::vector<std::string> b = {"f2.dpx", "f001.dpx", "f1.dpx", "f01.dpx"};
  std::sort(a.begin(), a.end(), natural_order::numericLess);
  std::sort(b.begin(), b.end(), natural_order::numericLess);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.back(), "f2.dpx");
}

TEST(UnicodeText, TrailingDigits) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"shot.0001", "shot."},
      {"shot_0001", "shot_"},
      {"0001", ""},
      {"", ""},
      {"still", "still"},
      {"reel1a", "reel1a"},
      {"f" + kArabic1 + kArabic2, "f"},
      {"f" + kFullwidth3 + "7", "f"},
      {"x\u00B2", "x\u00B2"},   // not a decimal digit
      {"a\xFF" "12", "a\xFF"},  // an undecodable byte stops the removal
      {"caf\u00E9" "42", "caf\u00E9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unicode_text::deletingTrailingDecimalDigits(in), out) << in;
}

TEST(UnicodeText, CharacterCountAndPrefix) {
  EXPECT_EQ(unicode_text::characterCount(""), 0u);
  EXPECT_EQ(unicode_text::characterCount("caf\u00E9"), 4u);
  EXPECT_EQ(unicode_text::characterCount("\xF0\x9F\x8E\xAC"), 1u);
  EXPECT_EQ(unicode_text::characterCount("a\xFF\xC3"), 3u);
  EXPECT_EQ(unicode_text::characterCount("\xED\xA0\x80"), 3u);  // a surrogate is not well-formed
  EXPECT_EQ(unicode_text::characterCount("\xC0\xAF"), 2u);      // nor is an overlong form

  EXPECT_TRUE(unicode_text::hasCharacterPrefix("shot.0001.dpx", "shot."));
  EXPECT_TRUE(unicode_text::hasCharacterPrefix("anything", ""));
  EXPECT_FALSE(unicode_text::hasCharacterPrefix("Shot.0001.dpx", "shot."));
  EXPECT_FALSE(unicode_text::hasCharacterPrefix("ab", "abc"));
  EXPECT_TRUE(unicode_text::hasCharacterPrefix("caf\u00E9.1.dpx", "caf\u00E9."));
  // A prefix ending in an undecodable lead byte doesn't match a name whose
  // bytes continue it into a character.
  EXPECT_FALSE(unicode_text::hasCharacterPrefix("a\xC3\xA9" "1.dpx", "a\xC3"));
  EXPECT_TRUE(unicode_text::hasCharacterPrefix("a\xC3" "1.dpx", "a\xC3"));
  // No normalisation: e + combining acute is not precomposed e-acute.
  EXPECT_FALSE(unicode_text::hasCharacterPrefix("cafe\u0301.1.dpx", "caf\u00E9"));
}

}  // namespace
