// String services on file names: the numeric comparison that orders frame
// files (f1 < f2 < f10), the decimal-digit character set, and counting and
// prefix tests by characters rather than bytes.
//
// File names are bytes on Linux. They are read as UTF-8 where they are valid;
// a byte that is not part of a well-formed UTF-8 sequence stands for itself,
// one character per byte, and never equals a decoded character.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Three-way results of the comparisons, as the platform answers them.
enum ComparisonResult : int {
  kOrderedAscending = -1,
  kOrderedSame = 0,
  kOrderedDescending = 1,
};
// The comparison option that compares runs of digits by value.
constexpr unsigned kNumericSearch = 64;

// Comparing names the way people count: digits by their value.
namespace natural_order {

// Compares receiver with other: characters one by one in code point order,
// case-sensitively, except that a run of decimal digits compares with the
// run at the same place in the other string by numeric value, however long
// the runs are ("f01" and "f1" are the same). Decimal digits are every
// character of Unicode category Nd, with their digit values, so Arabic-Indic
// or fullwidth digits count like 0-9. Against any other character a digit run
// sorts where the ASCII digits do, which keeps the order transitive when runs
// of different scripts meet. A string that is a prefix of the other comes
// first.
ComparisonResult numericCompare(std::string_view receiver, std::string_view other);

// numericCompare, with names it finds the same ordered by their bytes, so
// that a sort gives one order whatever the order of the listing.
bool numericLess(std::string_view a, std::string_view b);

// A key whose plain byte order (std::string's compare) is numericCompare's:
// each character's order key, and for a run of digits the run's place, its
// count of significant digits and their values, each as four big-endian
// bytes. Made once per name, it spares a sort decoding every name at every
// comparison, and two keys compare as one memcmp.
std::string numericSortKey(std::string_view text);

// Sorts items by numericLess of nameOf(item), making each name's key once.
template <typename T, typename NameOf>
void sortNumerically(std::vector<T>& items, NameOf nameOf) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(numericSortKey(nameOf(items[i])), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return std::string_view(nameOf(items[a.second])) < std::string_view(nameOf(items[b.second]));
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
  items = std::move(sorted);
}

}  // namespace natural_order

namespace unicode_text {

// One character of a file name: a code point, or a byte that could not be
// decoded (isRawByte, value the byte).
struct TextChar {
  char32_t value = 0;
  bool isRawByte = false;
  bool operator==(const TextChar&) const = default;
};

// Number of characters (code points, undecodable bytes one each).
size_t characterCount(std::string_view text);
// Whether the first characterCount(prefix) characters of text are those of
// prefix, exactly: case-sensitive, no normalisation.
bool hasCharacterPrefix(std::string_view text, std::string_view prefix);

// Unicode category Nd.
bool isDecimalDigit(char32_t c);
// 0-9 for a decimal digit, -1 otherwise.
int decimalDigitValue(char32_t c);
// Removes the decimal digits at the end of text: from the last character
// backwards, each decimal digit up to the first character that isn't one.
std::string deletingTrailingDecimalDigits(std::string_view text);

// The run of decimal digits (any script) at the start of text: its length in
// bytes (0 when text doesn't start with a digit) and its value, when the run
// has one that fits 64 bits.
struct LeadingNumber {
  size_t length = 0;
  bool hasValue = false;
  uint64_t value = 0;
};
LeadingNumber leadingDecimalNumber(std::string_view text);

}  // namespace unicode_text
