// A media's sample tables: where sample k lies and which sample a media
// time falls in.
#pragma once

#include <cstdint>
#include <optional>
#include "toolbox/MovieModel.h"

// Locates sample k (from 0): its chunk, offset in its file and size.
struct SampleLocation {
  uint32_t chunkIndex = 0;
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t descriptionIndex = 1;
  int64_t startTime = 0;  // media time
  uint32_t duration = 0;
};
std::optional<SampleLocation> LocateSample(const MediaRecord& media, uint64_t sampleIndex);
// Sample covering a media time; no value when the time lies outside the media.
std::optional<uint64_t> SampleAtMediaTime(const MediaRecord& media, int64_t mediaTime);
// Bytes of all the samples of a chunk (those the size table holds).
uint64_t ChunkByteSize(const MediaRecord& media, const ChunkRecord& chunk);
