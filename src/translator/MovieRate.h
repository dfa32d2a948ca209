// The rate a movie is made at, whichever way it was asked for: a row of the
// frame rate table (the options' frameRate key), an exact fraction
// ("24000/1001", "18"), or what the first frame's header says. One shape, so
// that the movie's time scale, its frame length and the timecode's counting
// come from one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Frames per second as a fraction of two integers, as asked (not reduced).
struct RateFraction {
  int64_t num = 0;
  int64_t den = 1;
};

// Exact rates span what film and video are shot at: silent film's 16 and 18
// to high frame rates of 120. A frame length of at most 1001 units keeps a
// day of frames within the movie's 32-bit durations (24000/1001 lasts 1001
// units of 1/24000 s).
inline constexpr int64_t kLowestExactRate = 1;
inline constexpr int64_t kHighestExactRate = 120;
inline constexpr int64_t kLargestRateDenominator = 1001;

struct MovieRate {
  int32_t timeScale = 2997;
  int32_t frameDuration = 200;
  // The table's row, or -1 for an exact rate that is no row's.
  int32_t row = 0;
  // The row counts drop-frame timecode (29.97df).
  bool dropFrame = false;

  double fps() const { return static_cast<double>(timeScale) / static_cast<double>(frameDuration); }
  // Whether drop-frame timecode can count at this rate: 30000/1001 or
  // 60000/1001, and the table's 29.97 and 59.94 rows that stand for them.
  bool allowsDropFrame() const;
  bool operator==(const MovieRate& other) const {
    return timeScale == other.timeScale && frameDuration == other.frameDuration && row == other.row &&
           dropFrame == other.dropFrame;
  }
};

// "18", "48", "24000/1001": decimal digits, with "/" and a denominator
// above 0; none for any other text (the range is checked apart, so that
// the refusal can name it).
std::optional<RateFraction> ParseRateFraction(const std::string& text);
// The fraction reduced, as text: "18", "24000/1001".
std::string RateFractionText(RateFraction rate);
// Why the fraction can't be a movie's rate (outside 1-120 frames per second,
// or a denominator above 1001 once reduced); none when it can.
std::optional<std::string> RateFractionRefusal(RateFraction rate);

// The table's row (indexes outside it: its first row).
MovieRate MovieRateOfRow(int32_t index);
// An exact rate (RateFractionRefusal answers none for it): the table's row
// where one has this very rate and counts non-drop (25/1 is the 25 row),
// else a time scale and frame length whose quotient is the fraction
// exactly (integers in hundredths of a second, 18/1 as 1800/100; others as
// given reduced, 24000/1001).
MovieRate MovieRateOfFraction(RateFraction rate);
// A rate read from a frame header, as the movie is made at it: the table's
// non-drop row whose rate the header's 32-bit float equals, else the nearest
// N/1001 (reduced, so a whole number gives an integer rate: 16.0 is 16/1);
// none for a rate outside 1-120.
std::optional<MovieRate> MovieRateOfHeader(float fps);

// The rate as users give it: the row's name ("24", "29.97", "29.97df"), or
// the reduced fraction ("18", "24000/1001").
std::string MovieRateText(const MovieRate& rate);
// A header's rate as text: "25", "23.976".
std::string HeaderRateText(float fps);
// Whether a header's rate and a movie's are the same rate, within the
// precision a header's float and a table row's three decimals give
// (23.976 is 24000/1001; 24 is not 23.976).
bool RatesAgree(double headerFps, const MovieRate& rate);
