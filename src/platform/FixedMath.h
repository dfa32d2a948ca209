// Fixed-point and Pascal string helpers of the toolbox.
#pragma once

#include <cstddef>
#include <string>

#include "platform/Types.h"

// numer / denom in 16.16 fixed; a zero denominator gives the largest value of
// the sign of the numerator, as the toolbox does.
Fixed FixRatio(int16_t numer, int16_t denom);
Fixed X2Fix(double x);
double Fix2X(Fixed x);

// Writes a length byte followed by at most 255 characters of src into dst,
// which must hold 256 bytes.
void CopyCStringToPascal(const char* src, unsigned char* dst);
// As above, bounded by the destination's size (length byte included).
void CopyCStringToPascal(const char* src, unsigned char* dst, size_t dstSize);
std::string PascalToString(const unsigned char* p, size_t fieldSize);

// Four-character code as text ("R10k"); non-printable bytes become '?'.
std::string FourCCString(OSType code);
