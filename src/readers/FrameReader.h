// The frame-reader interface: what the translator asks of a frame file,
// whichever kind it is. DpxFrameReader and CineonFrameReader answer it.
//
// A reader is made for one file, asked fileOK, and released at once when
// that answers false. Otherwise any queries and frame reads follow, then
// closeFile. The queries answer from memory and stay valid after closeFile;
// readFrameToBuffer and imageWithFrameBuffer need the file open.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/FileIO.h"
#include "platform/Memory.h"
#include "platform/RangeCopy.h"
#include "platform/Types.h"
#include "readers/PixelFlavour.h"

class PreviewImage;

// A frame's pixel data as a byte range of its open file.
struct PixelDataRange {
  fileio::CopySource source;
  uint64_t offset = 0;
  uint64_t length = 0;
};

class FrameReader {
 public:
  virtual ~FrameReader() = default;

  // Whether the file's header is valid and the file large enough.
  virtual bool fileOK() const = 0;
  // Width and height in pixels, as 32-bit floats.
  virtual FrameSize frameSize() const = 0;
  // Offset of the first byte of pixel data in the file.
  virtual int32_t dataOffset() const = 0;
  // The pixels' layout, which says the movie's codec (PixelFlavour.h).
  virtual PixelFlavour flavour() const { return PixelFlavour::rgb10Filled; }
  // The bytes of the frame's sample in the movie (width x height x 4 for
  // 10-bit RGB words); none when they can't be represented.
  virtual std::optional<uint64_t> sampleByteCount() const = 0;
  // Reads the frame's sample, as the movie holds it, into the start of the
  // buffer: the pixel data unchanged (10-bit RGB words in the file's byte
  // order) for a flavour the codec takes as it is, rearranged for one it
  // does not. 0 when the whole frame was read; -1, with a logged line, when
  // the buffer is missing or smaller than sampleByteCount or the frame
  // can't be read whole.
  virtual OSErr readFrameToBuffer(Handle frameBuffer) = 0;
  // Where the pixel data lie in the open file, for copying them without
  // reading them here, after the same checks as readFrameToBuffer (logged
  // the same way); no value when the frame can't be read whole. Valid while
  // the file is open.
  virtual std::optional<PixelDataRange> pixelDataRange() const = 0;
  virtual void closeFile() = 0;
  // The file read (device, inode, size, times) as its open found it; none
  // when it was never opened.
  virtual std::optional<fileio::FileStamp> fileStamp() const { return std::nullopt; }
  // The device and inode of that file.
  std::optional<std::pair<uint64_t, uint64_t>> fileIdentity() const {
    const std::optional<fileio::FileStamp> s = fileStamp();
    if (!s) return std::nullopt;
    return std::pair{s->device, s->inode};
  }
  // Its modification time (seconds since 1970).
  std::optional<int64_t> fileModified() const {
    const std::optional<fileio::FileStamp> s = fileStamp();
    if (!s) return std::nullopt;
    return s->modified;
  }
  virtual uint64_t filesize() const = 0;
  // The file name stored in the header, if any.
  virtual std::optional<std::string> filename() const = 0;
  // An 8-bit RGBA preview made in the caller's buffer, which it overwrites
  // and refers to; owned by the reader, made once and then kept.
  virtual const PreviewImage* imageWithFrameBuffer(Handle frameBuffer) = 0;
  // A stored 32-bit word converted from the file's byte order.
  virtual uint32_t swapIntToHost(uint32_t word) const = 0;
  // SMPTE timecode word of the frame, 0xFFFFFFFF for none.
  virtual uint32_t timecode() const { return 0xFFFFFFFFu; }
  // The frame rate the header gives, in frames per second; none when it
  // gives none.
  virtual std::optional<float> headerFrameRate() const { return std::nullopt; }
  // Why fileOK answers false, in a few words for a summary ("16-bit RGB, not
  // 10-bit RGB in filled 32-bit words"); empty when the file is usable.
  virtual std::string refusal() const = 0;
};

using FrameReaderPtr = std::unique_ptr<FrameReader>;

// Whether byteCount bytes of pixel data at dataOffset lie wholly inside a
// file of fileSize bytes. A data offset with its top bit set is negative as
// the translator sees it (a signed offset); such pixel data has no place in
// a movie sample.
inline bool PixelDataLiesInFile(int32_t dataOffset, uint64_t byteCount, uint64_t fileSize) {
  if (dataOffset < 0) return false;
  const auto offset = static_cast<uint64_t>(dataOffset);
  return byteCount <= fileSize && offset <= fileSize - byteCount;
}
// The same, and when they don't, the log line of a frame that can't be read.
bool PixelDataReadableInFile(int32_t dataOffset, uint64_t byteCount, uint64_t fileSize);

// The four characters a message shows for a file's first four bytes: the
// bytes themselves, or, when they form a number no greater than 63 read most
// significant first (a short file among them), two spaces and its two digits.
inline void MagicNumberCharacters(const unsigned char first4[4], char shown[4]) {
  const uint32_t value = (uint32_t{first4[0]} << 24) | (uint32_t{first4[1]} << 16) |
                         (uint32_t{first4[2]} << 8) | uint32_t{first4[3]};
  if (value > 63) {
    for (int i = 0; i < 4; ++i) shown[i] = static_cast<char>(first4[i]);
  } else {
    shown[0] = ' ';
    shown[1] = ' ';
    shown[2] = static_cast<char>('0' + value / 10);
    shown[3] = static_cast<char>('0' + value % 10);
  }
}
