// Basic value types shared by every subsystem: statuses, four-character
// codes, fixed-point numbers and time values, as the movie toolbox uses them.
#pragma once

#include <cstdint>

using OSErr = int16_t;       // status: 0 success, negative failure
using OSStatus = int32_t;
using OSType = uint32_t;     // four-character code, first character in the top byte
using FourCharCode = uint32_t;
using Fixed = int32_t;       // 16.16 fixed point, 0x00010000 is 1.0
using TimeValue = int32_t;   // a count of units of a time scale
using TimeScale = int32_t;   // units per second
using Size = int64_t;        // byte counts of memory blocks
using ComponentResult = int32_t;

// Statuses of the toolbox layer. The memory and argument codes are the ones
// every caller expects; the I/O codes follow the classic file manager values so
// that a negative status always reads the same way throughout the system.
enum : OSErr {
  noErr = 0,
  dskFulErr = -34,        // the disk is full
  ioErr = -36,            // a read or write failed
  eofErr = -39,           // a read reached the end of the file
  fnfErr = -43,           // no file at the path
  wrPermErr = -61,        // the file could not be opened for writing
  paramErr = -50,         // a missing or impossible argument
  memFullErr = -108,      // memory could not be allocated
  nilHandleErr = -109,    // a handle without a block
  invalidMovie = -2010,
  invalidTrack = -2009,
  invalidMedia = -2008,
  invalidDataRef = -2005,
  badDataRefIndex = -2050,  // a data reference index outside 1..65535
  badImageDescription = -2001,
  invalidTime = -2015,
  couldNotResolveDataRef = -2000,
  badMovieFileErr = -2048,  // the file is not a movie this layer can read
  movieToolboxUninitialized = -2020,
  cantCreateSingleForkFile = -2022,
  internalQuickTimeError = -2096,
};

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

struct NSSize {
  float width = 0.0f;
  float height = 0.0f;
};
