// Basic value types shared by every subsystem: statuses (Status.h), four-character
// codes, fixed-point numbers and time values, as the movie toolbox uses them.
#pragma once

#include <cstdint>

#include "platform/Status.h"

using OSType = uint32_t;     // four-character code, first character in the top byte
using FourCharCode = uint32_t;
using Fixed = int32_t;       // 16.16 fixed point, 0x00010000 is 1.0
using TimeValue = int32_t;   // a count of units of a time scale
using TimeScale = int32_t;   // units per second
using Size = int64_t;        // byte counts of memory blocks
using ComponentResult = int32_t;

constexpr OSType FourCC(const char (&s)[5]) {
  return (static_cast<OSType>(static_cast<unsigned char>(s[0])) << 24) |
         (static_cast<OSType>(static_cast<unsigned char>(s[1])) << 16) |
         (static_cast<OSType>(static_cast<unsigned char>(s[2])) << 8) |
         static_cast<OSType>(static_cast<unsigned char>(s[3]));
}

struct Rect {
  int16_t top = 0;
  int16_t left = 0;
  int16_t bottom = 0;
  int16_t right = 0;
  bool operator==(const Rect&) const = default;
};

struct FrameSize {
  float width = 0.0f;
  float height = 0.0f;
};
