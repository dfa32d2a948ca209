// Sample descriptions as they are stored in a movie's sample description
// table. A description handle holds exactly the stored bytes: the fixed
// record, then any extensions as atoms (u32 size, type, payload). The size
// field at offset 0 counts the extensions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Memory.h"
#include "platform/Types.h"
#include "toolbox/BigEndian.h"

#pragma pack(push, 1)
// Common head of every sample description.
struct SampleDescription {
  BE32 descSize;
  BE32 dataFormat;
  BE32 resvd1;
  BE16 resvd2;
  BE16 dataRefIndex;
};

// The video sample description (86 bytes before its extensions).
struct ImageDescription {
  BE32 idSize;
  BE32 cType;
  BE32 resvd1;
  BE16 resvd2;
  BE16 dataRefIndex;
  BE16 version;
  BE16 revisionLevel;
  BE32 vendor;
  BE32 temporalQuality;
  BE32 spatialQuality;
  BE16 width;
  BE16 height;
  BE32 hRes;
  BE32 vRes;
  BE32 dataSize;
  BE16 frameCount;
  unsigned char name[32];  // length byte, then the characters
  BE16 depth;
  BE16 clutID;
};

// The timecode definition as stored inside a timecode sample description.
struct StoredTimeCodeDef {
  BE32 flags;
  BE32 fTimeScale;
  BE32 frameDuration;
  uint8_t numFrames;
  uint8_t padding;
};

// The timecode sample description (38 bytes). The source reference at
// offset 34 is either 4 zero bytes (no source) or, once a source is set, the
// user data items themselves (a 'name' item), the size growing to match.
struct TimeCodeDescription {
  BE32 descSize;
  BE32 dataFormat;
  BE32 resvd1;
  BE16 resvd2;
  BE16 dataRefIndex;
  BE32 flags;
  StoredTimeCodeDef timeCodeDef;
  BE32 srcRef;
};
#pragma pack(pop)

static_assert(sizeof(SampleDescription) == 16);
static_assert(sizeof(ImageDescription) == 86);
static_assert(offsetof(ImageDescription, dataRefIndex) == 14);
static_assert(offsetof(ImageDescription, width) == 32);
static_assert(offsetof(ImageDescription, dataSize) == 44);
static_assert(offsetof(ImageDescription, frameCount) == 48);
static_assert(offsetof(ImageDescription, name) == 50);
static_assert(offsetof(ImageDescription, depth) == 82);
static_assert(sizeof(TimeCodeDescription) == 38);
static_assert(offsetof(TimeCodeDescription, timeCodeDef) == 20);
static_assert(offsetof(TimeCodeDescription, srcRef) == 34);

using SampleDescriptionPtr = SampleDescription*;
using SampleDescriptionHandle = SampleDescription**;
using ImageDescriptionPtr = ImageDescription*;
using ImageDescriptionHandle = ImageDescription**;
using TimeCodeDescriptionPtr = TimeCodeDescription*;
using TimeCodeDescriptionHandle = TimeCodeDescription**;

// Handles of any description type are plain memory handles underneath.
template <typename T>
inline Handle AsHandle(T** h) {
  return reinterpret_cast<Handle>(h);
}
template <typename T>
inline T** HandleAs(Handle h) {
  return reinterpret_cast<T**>(h);
}

// Timecode definition and record as callers pass them (host byte order).
struct TimeCodeDef {
  int32_t flags = 0;          // tcDropFrame, tc24HourMax, ...
  TimeScale fTimeScale = 0;
  TimeValue frameDuration = 0;
  uint8_t numFrames = 0;
  uint8_t padding = 0;
};

struct TimeCodeRecord {
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint8_t frames = 0;  // tctNegFlag (0x80) marks a negative timecode
};

enum : int32_t {
  tcDropFrame = 1 << 0,
  tc24HourMax = 1 << 1,
  tcNegTimesOK = 1 << 2,
  tcCounter = 1 << 3,
};
enum : uint8_t { tctNegFlag = 0x80 };
enum : int32_t { tcdfShowTimeCode = 1 << 0 };
