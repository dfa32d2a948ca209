// The frame rates movies are made at, by index (the options' frameRate key):
// the name users give, time scale, frame length and drop-frame counting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct FrameRateRow {
  const char* name;
  int32_t timeScale;
  int32_t frameDuration;
  bool dropFrame;
};

inline constexpr std::array<FrameRateRow, 11> kFrameRates = {{
    {"14.985", 2997, 200, false},
    {"15", 3000, 200, false},
    {"23.976", 2997, 125, false},
    {"24", 600, 25, false},
    {"25", 2500, 100, false},
    {"29.97df", 2997, 100, true},
    {"29.97", 2997, 100, false},
    {"30", 3000, 100, false},
    {"50", 5000, 100, false},
    {"59.94", 5994, 100, false},
    {"60", 6000, 100, false},
}};

// The row a job's frame rate index names: indexes outside the table
// (negative ones too) take the first row.
int32_t FrameRateRowOf(int32_t index);
inline const FrameRateRow& FrameRateAt(int32_t index) {
  return kFrameRates[static_cast<std::size_t>(FrameRateRowOf(index))];
}
