// The converting copy: a frame whose pixel bytes are not yet the codec's is
// read whole, rearranged losslessly into the codec's bytes and added as one
// sample. Beside the direct copy (AddMediaSampleFromFile), which moves the
// bytes as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "readers/FrameReader.h"
#include "readers/PixelFlavour.h"
#include "toolbox/Toolbox.h"

// Reusable memory for the loop: the frame's bytes and the sample's.
struct ConversionBuffers {
  std::vector<uint8_t> frame;
  UniqueHandle sample;
};

// Reads range (the frame's pixel data, flavour's file layout for a width x
// height frame), converts it and adds it to the media as one sample of the
// description. An observer (a checksum) is shown the sample's bytes, the
// movie's. eofErr when the file ends before the range; memFullErr when the
// buffers can't be had.
OSErr AddConvertedSample(Media media, const PixelDataRange& range, PixelFlavour flavour, uint64_t width,
                         uint64_t height, TimeValue duration, SampleDescriptionHandle description,
                         ConversionBuffers& buffers, fileio::CopyObserver* observer);
