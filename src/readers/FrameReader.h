// The frame-reader interface: what the translator asks of a frame file,
// whichever kind it is. MyDPXFile and MyCineonFile answer it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Memory.h"
#include "platform/Types.h"

class PreviewImage;

class FrameReader {
 public:
  virtual ~FrameReader() = default;

  // Whether the file's header is valid and the file large enough.
  virtual bool fileOK() const = 0;
  // Width and height in pixels, as 32-bit floats.
  virtual NSSize frameSize() const = 0;
  // Offset of the first byte of pixel data in the file.
  virtual int32_t dataOffset() const = 0;
  // Reads the frame's pixel words, unchanged, into the start of the buffer.
  virtual OSErr readFrameToBuffer(Handle frameBuffer) = 0;
  virtual void closeFile() = 0;
  virtual uint64_t filesize() const = 0;
  // The file name stored in the header, if any.
  virtual std::optional<std::string> filename() const = 0;
  // An 8-bit preview made in the caller's buffer; owned by the reader.
  virtual const PreviewImage* imageWithFrameBuffer(Handle frameBuffer) = 0;
  // A stored 32-bit word converted from the file's byte order.
  virtual uint32_t swapIntToHost(uint32_t word) const = 0;
  // SMPTE timecode word of the frame, 0xFFFFFFFF for none.
  virtual uint32_t timecode() const { return 0xFFFFFFFFu; }
};

using FrameReaderPtr = std::unique_ptr<FrameReader>;
