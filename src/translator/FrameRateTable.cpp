// The frame rate table: time scale, frame length and drop-frame counting
// for each frame rate index.
#include <array>

#include "translator/VavIdUZTranslator.h"

namespace {

struct FrameRateRow {
  int32_t timeScale;
  int32_t frameDuration;
  bool dropFrame;
};

// 14.985, 15, 23.976, 24, 25, 29.97 drop-frame, 29.97, 30, 50, 59.94, 60.
constexpr std::array<FrameRateRow, 11> kFrameRates = {{
    {2997, 200, false},
    {3000, 200, false},
    {2997, 125, false},
    {600, 25, false},
    {2500, 100, false},
    {2997, 100, true},
    {2997, 100, false},
    {3000, 100, false},
    {5000, 100, false},
    {5994, 100, false},
    {6000, 100, false},
}};

}  // namespace

void VavIdUZTranslator::setFrameRateIndex(int32_t index) {
  // Taken unsigned, so negative indexes fall outside the table too.
  const auto row = static_cast<uint32_t>(index);
  const FrameRateRow& rate = row < kFrameRates.size() ? kFrameRates[row] : kFrameRates[0];
  m_movieTimescale = rate.timeScale;
  m_frameDuration = rate.frameDuration;
  m_tcDropFrame = rate.dropFrame;
}
