/*
 * Brings a table row, a fraction's text or a header's float to one MovieRate, and turns rates back
 * into text. A non-drop table row is preferred wherever it has the very rate, so the same rate
 * asked for in different ways compares equal. ParseRateFraction checks only the form;
 * RateFractionRefusal has to pass a fraction before MovieRateOfFraction narrows it to 32 bits.
 * Nothing here keeps state.
 */
#include "translator/MovieRate.h"

#include <cmath>
#include <cstdio>
#include <numeric>

#include "translator/FrameRateTable.h"

namespace {

RateFraction reduced(RateFraction rate) {
  const int64_t divisor = std::gcd(rate.num, rate.den);
  // Also covers 0/0, whose divisor is 0 and can't be divided by.
  if (divisor <= 1) return rate;
  return {rate.num / divisor, rate.den / divisor};
}

// Compares reduced forms, so 600/25 equals 24/1, without cross products that could overflow for
// 12-digit numbers.
bool sameRate(RateFraction a, RateFraction b) {
  const RateFraction x = reduced(a);
  const RateFraction y = reduced(b);
  return x.num == y.num && x.den == y.den;
}

RateFraction fractionOf(const FrameRateRow& row) { return {row.timeScale, row.frameDuration}; }

// A run of decimal digits, short enough that it can't overflow.
std::optional<int64_t> digits(const std::string& text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The first non-drop row of the table with this rate.
std::optional<int32_t> rowWithRate(RateFraction rate) {
  for (size_t row = 0; row < kFrameRates.size(); ++row) {
    // The drop-frame row 29.97df comes before 29.97 with the same 2997/100; without this test an
    // exact rate would turn into drop-frame.
    if (!kFrameRates[row].dropFrame && sameRate(fractionOf(kFrameRates[row]), rate)) {
      return static_cast<int32_t>(row);
    }
  }
  return std::nullopt;
}

}  // namespace

bool MovieRate::allowsDropFrame() const {
  const RateFraction rate{timeScale, frameDuration};
  // The table's 29.97 and 59.94 are 2997/100 and 5994/100, close to the
  // NTSC rates they stand for, and have always counted drop-frame.
  for (const RateFraction ntsc : {RateFraction{30000, 1001}, RateFraction{60000, 1001}, RateFraction{2997, 100},
                                  RateFraction{5994, 100}}) {
    if (sameRate(rate, ntsc)) return true;
  }
  return false;
}

std::optional<RateFraction> ParseRateFraction(const std::string& text) {
  const size_t slash = text.find('/');
  const std::optional<int64_t> num = digits(text.substr(0, slash));
  if (!num) return std::nullopt;
  if (slash == std::string::npos) return RateFraction{*num, 1};
  // A second slash lands in this part and is refused there as no digit.
  const std::optional<int64_t> den = digits(text.substr(slash + 1));
  if (!den || *den == 0) return std::nullopt;
  return RateFraction{*num, *den};
}

std::string RateFractionText(RateFraction rate) {
  const RateFraction r = reduced(rate);
  return r.den == 1 ? std::to_string(r.num) : std::to_string(r.num) + "/" + std::to_string(r.den);
}

std::optional<std::string> RateFractionRefusal(RateFraction rate) {
  const std::string text = std::to_string(rate.num) + (rate.den == 1 ? "" : "/" + std::to_string(rate.den));
  // Multiplied out rather than divided, so the limits are exact: 24000/1001 passes, as 24000 lies
  // between 1001 and 120120.
  if (rate.num <= 0 || rate.den <= 0 || rate.num < kLowestExactRate * rate.den ||
      rate.num > kHighestExactRate * rate.den) {
    return "frame rate " + text + " is outside " + std::to_string(kLowestExactRate) + "-" +
           std::to_string(kHighestExactRate) + " frames per second";
  }
  // Judged reduced, so 48000/2002 passes as 24000/1001.
  if (reduced(rate).den > kLargestRateDenominator) {
    return "frame rate " + text + ": the denominator, reduced, is above " + std::to_string(kLargestRateDenominator) +
           " (the movie's 32-bit durations would hold too few frames that finely timed)";
  }
  return std::nullopt;
}

MovieRate MovieRateOfRow(int32_t index) {
  const int32_t row = FrameRateRowOf(index);
  const FrameRateRow& r = kFrameRates[static_cast<size_t>(row)];
  return {r.timeScale, r.frameDuration, row, r.dropFrame};
}

MovieRate MovieRateOfFraction(RateFraction rate) {
  if (const std::optional<int32_t> row = rowWithRate(rate)) return MovieRateOfRow(*row);
  const RateFraction r = reduced(rate);
  if (r.den == 1) return {static_cast<int32_t>(r.num * 100), 100, -1, false};
  // Within the accepted range the numerator is at most 120 * 1001 = 120120, so both casts fit.
  return {static_cast<int32_t>(r.num), static_cast<int32_t>(r.den), -1, false};
}

std::optional<MovieRate> MovieRateOfHeader(float fps) {
  if (!std::isfinite(fps) || fps <= 0.0f) return std::nullopt;
  for (size_t row = 0; row < kFrameRates.size(); ++row) {
    const FrameRateRow& r = kFrameRates[row];
    // Divided as double and then rounded to float, as a header's value would be, so that exact
    // equality can be asked.
    if (!r.dropFrame && static_cast<float>(static_cast<double>(r.timeScale) / r.frameDuration) == fps) {
      return MovieRateOfRow(static_cast<int32_t>(row));
    }
  }
  // A float of 24000/1001 is no row's value; times 1001 it rounds to 24000, which restores the
  // fraction.
  const RateFraction nearest{std::llround(static_cast<double>(fps) * 1001.0), 1001};
  if (RateFractionRefusal(nearest)) return std::nullopt;
  return MovieRateOfFraction(nearest);
}

std::string MovieRateText(const MovieRate& rate) {
  if (rate.row >= 0 && static_cast<size_t>(rate.row) < kFrameRates.size()) {
    return kFrameRates[static_cast<size_t>(rate.row)].name;
  }
  return RateFractionText({rate.timeScale, rate.frameDuration});
}

std::string HeaderRateText(float fps) {
  char text[32];
  // %g gives six significant digits, so the float nearest 24000/1001 prints as 23.976.
  std::snprintf(text, sizeof text, "%g", static_cast<double>(fps));
  return text;
}

bool RatesAgree(double headerFps, const MovieRate& rate) {
  const double fps = rate.fps();
  // The tolerance grows with the rate: near 24 it is about 0.0024, while 23.976 and 24000/1001
  // differ by 0.00002 and 23.976 and 24 by 0.024.
  return std::fabs(headerFps - fps) <= 1e-4 * fps;
}
