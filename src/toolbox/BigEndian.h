// Integer fields kept in stored (big-endian) byte order inside records that
// are handed to the movie file byte for byte, such as sample descriptions.
// Reading or assigning one converts, so callers use them like numbers.
#pragma once

#include <cstdint>

#include "platform/ByteOrder.h"

#pragma pack(push, 1)
struct BE16 {
  unsigned char b[2];
  BE16& operator=(uint16_t v) {
    bytes::storeBE16(b, v);
    return *this;
  }
  operator uint16_t() const { return bytes::loadBE16(b); }
};
struct BE32 {
  unsigned char b[4];
  BE32& operator=(uint32_t v) {
    bytes::storeBE32(b, v);
    return *this;
  }
  operator uint32_t() const { return bytes::loadBE32(b); }
};
#pragma pack(pop)

static_assert(sizeof(BE16) == 2 && sizeof(BE32) == 4);
