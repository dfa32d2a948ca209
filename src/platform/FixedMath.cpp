/*
 * Converts between numbers and 16.16 fixed point, where 65536 stands for 1.0, and between C++ text
 * and length-prefixed strings or four-byte codes.
 */
#include "platform/FixedMath.h"

#include <cmath>
#include <cstring>
#include <limits>

Fixed FixRatio(int16_t numer, int16_t denom) {
  if (denom == 0) {
    return numer >= 0 ? std::numeric_limits<Fixed>::max() : std::numeric_limits<Fixed>::min();
  }
  // The division drops the remainder toward zero: 1 / 3 is 65536 / 3 = 21845, and -1 / 3 is
  // -21845.
  const int64_t v = (static_cast<int64_t>(numer) << 16) / denom;
  return static_cast<Fixed>(v);
}

Fixed X2Fix(double x) {
  const double scaled = std::round(x * 65536.0);
  // Written as a negated comparison so that NaN, for which every comparison is false, gets the
  // largest value instead of reaching the cast.
  if (!(scaled < 2147483647.0)) return std::numeric_limits<Fixed>::max();
  if (!(scaled > -2147483648.0)) return std::numeric_limits<Fixed>::min();
  return static_cast<Fixed>(scaled);
}

double Fix2X(Fixed x) { return static_cast<double>(x) / 65536.0; }

void CopyCStringToPascal(const char* src, unsigned char* dst, size_t dstSize) {
  if (dst == nullptr || dstSize == 0) return;
  size_t n = src ? std::strlen(src) : 0;
  if (n > 255) n = 255;
  // One byte of the destination is taken by the length.
  if (n > dstSize - 1) n = dstSize - 1;
  dst[0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(dst + 1, src, n);
}

void CopyCStringToPascal(const char* src, unsigned char* dst) { CopyCStringToPascal(src, dst, 256); }

std::string PascalToString(const unsigned char* p, size_t fieldSize) {
  if (p == nullptr || fieldSize == 0) return {};
  size_t n = p[0];
  // The stored length may exceed the field, so it is cut to the bytes that follow it.
  if (n > fieldSize - 1) n = fieldSize - 1;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

std::string FourCCString(OSType code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>((code >> (24 - 8 * i)) & 0xFF);
    s[static_cast<size_t>(i)] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return s;
}
