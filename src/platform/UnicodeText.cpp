#include "platform/UnicodeText.h"

#include <unicode/uchar.h>

using unicode_text::TextChar;

namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the character at text[pos]; answers its length in bytes (1 for an
// undecodable byte). Overlong forms, surrogates and values past U+10FFFF are
// not well-formed and leave their first byte undecoded.
size_t decodeAt(std::string_view text, size_t pos, TextChar& out) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const size_t left = text.size() - pos;
  const unsigned char b0 = byte(0);
  out = TextChar{b0, false};
  if (b0 < 0x80) return 1;
  size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  }
  bool ok = length != 0 && left >= length && byte(1) >= lo && byte(1) <= hi;
  for (size_t i = 2; ok && i < length; ++i) ok = isContinuation(byte(i));
  if (!ok) {
    out = TextChar{b0, true};
    return 1;
  }
  char32_t c = b0 & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
  out = TextChar{c, false};
  return length;
}

bool isDigitChar(const TextChar& c) { return !c.isRawByte && unicode_text::isDecimalDigit(c.value); }

}  // namespace

namespace unicode_text {

size_t characterCount(std::string_view text) {
  size_t count = 0;
  TextChar c;
  for (size_t pos = 0; pos < text.size(); pos += decodeAt(text, pos, c)) ++count;
  return count;
}

bool hasCharacterPrefix(std::string_view text, std::string_view prefix) {
  size_t pos = 0;
  size_t prefixPos = 0;
  TextChar a, b;
  while (prefixPos < prefix.size()) {
    if (pos >= text.size()) return false;
    pos += decodeAt(text, pos, a);
    prefixPos += decodeAt(prefix, prefixPos, b);
    if (!(a == b)) return false;
  }
  return true;
}

bool isDecimalDigit(char32_t c) {
  // ASCII answered here: sorting a folder of frame names asks this of every
  // character of every comparison.
  if (c < 0x80) return c >= U'0' && c <= U'9';
  return c <= 0x10FFFF && u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

int decimalDigitValue(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9' ? static_cast<int>(c - U'0') : -1;
  return isDecimalDigit(c) ? u_charDigitValue(static_cast<UChar32>(c)) : -1;
}

std::string deletingTrailingDecimalDigits(std::string_view text) {
  // Scan forwards (UTF-8 can't be decoded reliably backwards when it holds
  // undecodable bytes) and remember where the last non-digit ends.
  size_t keep = 0;
  TextChar c;
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = decodeAt(text, pos, c);
    pos += length;
    if (!isDigitChar(c)) keep = pos;
  }
  return std::string(text.substr(0, keep));
}

LeadingNumber leadingDecimalNumber(std::string_view text) {
  LeadingNumber n;
  n.hasValue = true;
  TextChar c;
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = decodeAt(text, pos, c);
    if (!isDigitChar(c)) break;
    const auto digit = static_cast<uint64_t>(decimalDigitValue(c.value));
    if (n.value > (UINT64_MAX - digit) / 10) n.hasValue = false;
    if (n.hasValue) n.value = n.value * 10 + digit;
    pos += length;
    n.length = pos;
  }
  if (n.length == 0) n.hasValue = false;
  return n;
}

}  // namespace unicode_text

namespace natural_order {

namespace {

using unicode_text::TextChar;

// Against a single character a digit run sorts as the ASCII digits do. Runs
// of every script share that place, which keeps the order transitive.
constexpr int64_t kDigitRunKey = int64_t{U'0'} * 2;

// Order key of a single character: decoded characters by code point, an
// undecodable byte just after the code point of the same value.
int64_t charKey(const TextChar& c) { return int64_t{c.value} * 2 + (c.isRawByte ? 1 : 0); }

// A run of decimal digits starting at a byte position.
struct DigitRun {
  size_t end = 0;               // byte position after the run
  size_t significantStart = 0;  // byte position of the first non-zero digit
  size_t significantCount = 0;  // digits from there to the end
};

DigitRun scanRun(std::string_view text, size_t pos) {
  DigitRun run;
  bool leading = true;
  run.significantStart = pos;
  TextChar c;
  while (pos < text.size()) {
    const size_t length = decodeAt(text, pos, c);
    if (!isDigitChar(c)) break;
    if (leading && unicode_text::decimalDigitValue(c.value) == 0) {
      run.significantStart = pos + length;
    } else {
      leading = false;
      ++run.significantCount;
    }
    pos += length;
  }
  run.end = pos;
  return run;
}

// Compares two runs by value: more significant digits is larger; equally
// many compare digit by digit. No number is formed, so runs of any length
// compare correctly.
int compareRuns(std::string_view a, const DigitRun& ra, std::string_view b, const DigitRun& rb) {
  if (ra.significantCount != rb.significantCount) return ra.significantCount < rb.significantCount ? -1 : 1;
  size_t i = ra.significantStart;
  size_t j = rb.significantStart;
  TextChar ca, cb;
  while (i < ra.end && j < rb.end) {
    i += decodeAt(a, i, ca);
    j += decodeAt(b, j, cb);
    const int va = unicode_text::decimalDigitValue(ca.value);
    const int vb = unicode_text::decimalDigitValue(cb.value);
    if (va != vb) return va < vb ? -1 : 1;
  }
  return 0;
}

}  // namespace

ComparisonResult numericCompare(std::string_view receiver, std::string_view other) {
  size_t i = 0;
  size_t j = 0;
  TextChar ca, cb;
  while (i < receiver.size() && j < other.size()) {
    const size_t la = decodeAt(receiver, i, ca);
    const size_t lb = decodeAt(other, j, cb);
    const bool da = isDigitChar(ca);
    const bool db = isDigitChar(cb);
    if (da && db) {
      const DigitRun ra = scanRun(receiver, i);
      const DigitRun rb = scanRun(other, j);
      const int order = compareRuns(receiver, ra, other, rb);
      if (order != 0) return order < 0 ? kOrderedAscending : kOrderedDescending;
      i = ra.end;
      j = rb.end;
      continue;
    }
    const int64_t ka = da ? kDigitRunKey : charKey(ca);
    const int64_t kb = db ? kDigitRunKey : charKey(cb);
    if (ka != kb) return ka < kb ? kOrderedAscending : kOrderedDescending;
    i += la;
    j += lb;
  }
  if (i < receiver.size()) return kOrderedDescending;
  if (j < other.size()) return kOrderedAscending;
  return kOrderedSame;
}

std::string numericSortKey(std::string_view text) {
  // Tokens at the same place of two keys whose earlier tokens are equal are
  // of the same kind: both characters, or both the same part of a run (a
  // run's marker, kDigitRunKey, is no character's key). Runs with as many
  // significant digits have as many digit tokens, so what follows them
  // lines up too; a key that is a prefix of the other sorts first, as the
  // comparison has it.
  std::string key;
  key.reserve(4 * (text.size() + 4));
  const auto push = [&key](uint32_t unit) {
    const char be[4] = {static_cast<char>(unit >> 24), static_cast<char>(unit >> 16), static_cast<char>(unit >> 8),
                        static_cast<char>(unit)};
    key.append(be, 4);
  };
  TextChar c;
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = decodeAt(text, pos, c);
    if (!isDigitChar(c)) {
      push(static_cast<uint32_t>(charKey(c)));
      pos += length;
      continue;
    }
    const DigitRun run = scanRun(text, pos);
    push(static_cast<uint32_t>(kDigitRunKey));
    push(static_cast<uint32_t>(std::min<size_t>(run.significantCount, UINT32_MAX)));
    TextChar digit;
    for (size_t i = run.significantStart; i < run.end;) {
      i += decodeAt(text, i, digit);
      push(static_cast<uint32_t>(unicode_text::decimalDigitValue(digit.value)));
    }
    pos = run.end;
  }
  return key;
}

bool numericLess(std::string_view a, std::string_view b) {
  const ComparisonResult order = numericCompare(a, b);
  if (order != kOrderedSame) return order == kOrderedAscending;
  return a < b;
}

}  // namespace natural_order
