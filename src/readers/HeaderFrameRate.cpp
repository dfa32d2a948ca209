/*
 * Turns one header word into a frame rate, or none.
 */
#include "readers/HeaderFrameRate.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "readers/FrameFileReader.h"

std::optional<float> HeaderFrameRateAt(const FrameFileReader& reader, size_t offset) {
  const int32_t dataOffset = reader.dataOffset();
  // Negative offsets go first: cast to size_t they would turn huge and pass.
  if (dataOffset < 0 || static_cast<size_t>(dataOffset) < offset + 4) return std::nullopt;
  const float rate = std::bit_cast<float>(reader.headerWord(offset));
  if (!std::isfinite(rate) || rate <= 0.0f) return std::nullopt;
  return rate;
}
