/*
 * Turns one frame's pixel range into one media sample: both buffers are sized, the range is read
 * whole, converted into the sample handle, and the handle's bytes are added to the media. Each
 * step returns its error before the next begins, so nothing is added after a failed or short read.
 */
#include "translator/ConvertedSamples.h"

#include <new>

#include "platform/FileIO.h"

OSErr AddConvertedSample(Media media, const PixelDataRange& range, PixelFlavour flavour, uint64_t width,
                         uint64_t height, TimeValue duration, SampleDescriptionHandle description,
                         ConversionBuffers& buffers, fileio::CopyObserver* observer) {
  // At most 2^31 - 1 bytes, so the casts of the sample size below lose nothing.
  const std::optional<uint64_t> sampleBytes = FlavourSampleBytes(flavour, width, height);
  if (!sampleBytes || *sampleBytes > static_cast<uint64_t>(INT32_MAX) || range.length > SIZE_MAX) return memFullErr;
  try {
    buffers.frame.resize(static_cast<size_t>(range.length));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  const auto size = static_cast<Size>(*sampleBytes);
  // The handle stays in buffers between calls and is resized only when the size differs.
  if (!buffers.sample) buffers.sample.reset(NewHandle(size));
  if (!buffers.sample || (GetHandleSize(buffers.sample.get()) != size && SetHandleSize(buffers.sample.get(), size) != noErr)) {
    return memFullErr;
  }

  size_t got = 0;
  const OSErr readErr = fileio::readUpTo(range.source.fd, range.offset, buffers.frame.data(), buffers.frame.size(), &got);
  if (readErr != noErr) return readErr;
  if (got < buffers.frame.size()) return eofErr;

  // Dereferenced only after the resize, since SetHandleSize may move the block.
  auto* sample = reinterpret_cast<uint8_t*>(*buffers.sample);
  ConvertFlavourPixels(flavour, buffers.frame.data(), sample, width, height);
  if (observer != nullptr) observer->piece(sample, static_cast<size_t>(size));
  return AddMediaSample(media, buffers.sample.get(), 0, static_cast<unsigned long>(size), duration, description, 1, 0,
                        nullptr);
}
