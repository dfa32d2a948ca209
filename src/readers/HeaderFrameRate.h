// The frame rate a frame file's header says it was shot or shown at.
#pragma once

#include <cstddef>
#include <optional>

class FrameFileReader;

// The 32-bit float at offset in the header, in the file's byte order, as a
// frame rate: none where the header gives none (writers that keep no rate
// leave the field zero or all ones, a NaN; Cineon's undefined is infinity),
// for a value that is no positive number, or where the pixel data begin
// before the field ends and so overlay it.
std::optional<float> HeaderFrameRateAt(const FrameFileReader& reader, size_t offset);
