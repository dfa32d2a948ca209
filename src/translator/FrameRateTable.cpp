#include "translator/FrameRateTable.h"

int32_t FrameRateRowOf(int32_t index) {
  // Taken unsigned, so negative indexes fall outside the table too.
  return static_cast<uint32_t>(index) < kFrameRates.size() ? index : 0;
}
