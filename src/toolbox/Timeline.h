// Time in a media and in a track: which sample covers a media time (by a
// search index kept with the media), and times as the 32-bit values callers
// get.
#pragma once

#include <cstdint>
#include <optional>
#include "toolbox/MovieModel.h"

struct SampleHit {
  uint64_t index = 0;
  int64_t start = 0;
  uint32_t duration = 0;
};
// The sample whose span covers media time t.
std::optional<SampleHit> SampleCovering(const MediaRecord& media, int64_t t);
bool IsSyncSample(const MediaRecord& media, uint64_t k);
// A time as a TimeValue: -1 when negative or too large for one.
TimeValue ClampTime(int64_t t);
// A duration as a TimeValue: 0 when negative, the largest when too large.
TimeValue ClampDuration(int64_t d);
