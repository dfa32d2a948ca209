// Comparing two movies written at different moments: everything but the
// times their headers carry must be the same.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// A movie's bytes with the creation and modification times of its movie,
// track and media headers zeroed: two runs differ in nothing else.
inline std::vector<uint8_t> withoutTimes(std::vector<uint8_t> bytes) {
  for (const char* type : {"mvhd", "tkhd", "mdhd"}) {
    for (size_t p = 0; p + 16 <= bytes.size(); ++p) {
      if (std::equal(type, type + 4, bytes.begin() + static_cast<std::ptrdiff_t>(p))) {
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(p + 8), bytes.begin() + static_cast<std::ptrdiff_t>(p + 16), 0);
      }
    }
  }
  return bytes;
}

}  // namespace testsupport
