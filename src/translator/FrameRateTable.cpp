// The translator's timing from a frame rate index (FrameRateTable.h).
#include "translator/FrameRateTable.h"
#include "translator/SequenceTranslator.h"


void SequenceTranslator::setFrameRateIndex(int32_t index) {
  // Taken unsigned, so negative indexes fall outside the table too.
  const auto row = static_cast<uint32_t>(index);
  const FrameRateRow& rate = row < kFrameRates.size() ? kFrameRates[row] : kFrameRates[0];
  m_movieTimescale = rate.timeScale;
  m_frameDuration = rate.frameDuration;
  m_tcDropFrame = rate.dropFrame;
}
