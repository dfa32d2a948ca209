// How a rate read from a header becomes the movie's: a table row when the
// float is one, else the nearest N/1001; and where drop-frame may count.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "translator/MovieRate.h"

namespace {

// The expected values are the time scale, the frame duration, the table row, or -1 when none fits,
// and the drop-frame flag.
TEST(MovieRate, HeaderFloatsBecomeRowsOrTheNearestNOver1001) {
  struct Case {
    float header;
    std::optional<MovieRate> expected;
  };
  // 23.976 and 24000/1001 differ by about 0.00002 and must still land on different rates. 12.5 is
  // neither a row nor whole: 12.5 x 1001 = 12512.5, rounded up to 12513. Both 1 and 120 are
  // accepted, 0.5 and 120.2 are not. NaN needs its own row because comparisons with it are false,
  // so a plain out-of-range test would let it pass.
  const Case cases[] = {
      {25.0f, MovieRate{2500, 100, 4, false}},
      {24.0f, MovieRate{600, 25, 3, false}},
      {23.976f, MovieRate{2997, 125, 2, false}},
      {14.985f, MovieRate{2997, 200, 0, false}},
      // The non-drop row: drop-frame is asked by the timecode, not the header.
      {29.97f, MovieRate{2997, 100, 6, false}},
      {59.94f, MovieRate{5994, 100, 9, false}},
      {static_cast<float>(24000.0 / 1001.0), MovieRate{24000, 1001, -1, false}},
      {static_cast<float>(30000.0 / 1001.0), MovieRate{30000, 1001, -1, false}},
      {16.0f, MovieRate{1600, 100, -1, false}},
      {18.0f, MovieRate{1800, 100, -1, false}},
      {120.0f, MovieRate{12000, 100, -1, false}},
      {1.0f, MovieRate{100, 100, -1, false}},
      {12.5f, MovieRate{12513, 1001, -1, false}},
      {0.5f, std::nullopt},
      {120.2f, std::nullopt},
      {240.0f, std::nullopt},
      {0.0f, std::nullopt},
      {-25.0f, std::nullopt},
      {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
      {std::numeric_limits<float>::infinity(), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<MovieRate> got = MovieRateOfHeader(c.header);
    EXPECT_EQ(got, c.expected) << c.header;
    if (got) {
      // Agreement has to allow for the rounding above: 12513/1001 is about 12.5005, not 12.5.
      EXPECT_TRUE(RatesAgree(c.header, *got)) << c.header;
    }
  }
}

TEST(MovieRate, DropFrameOnlyWhereItKeepsTimeWithTheClock) {
  // Row 6 is a non-drop row and still passes: the question is about the rate, not the row's own
  // flag.
  for (const MovieRate& rate : {MovieRateOfFraction({30000, 1001}), MovieRateOfFraction({60000, 1001}),
                                MovieRateOfRow(5), MovieRateOfRow(6), MovieRateOfRow(9)}) {
    EXPECT_TRUE(rate.allowsDropFrame()) << MovieRateText(rate);
  }
  // True 30 has no drift to correct, and the others don't count in multiples of 30 frames.
  for (const MovieRate& rate : {MovieRateOfFraction({30, 1}), MovieRateOfFraction({24000, 1001}),
                                MovieRateOfFraction({48000, 1001}), MovieRateOfRow(2), MovieRateOfRow(4)}) {
    EXPECT_FALSE(rate.allowsDropFrame()) << MovieRateText(rate);
  }
}

}  // namespace
