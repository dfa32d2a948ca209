// Sample bytes read from where a media's tables say they lie.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include "toolbox/MovieModel.h"
#include "toolbox/SampleTables.h"

// Reads the bytes of a located sample of a media: from the file of its data
// reference (the movie file for a self reference), or from the bytes kept in
// memory for samples not yet written. room(size) answers where they go (it
// may throw std::bad_alloc: memFullErr); it is asked only once the sample is
// known to lie wholly inside its file, so nothing is allocated before that.
// The bytes land there directly, without a copy between. *problem (when
// given) names the cause of a file that could not be read.
OSErr ReadSampleBytes(const MediaRecord& media, const SampleLocation& loc,
                      const std::function<uint8_t*(size_t size)>& room,
                      std::string* problem = nullptr);
