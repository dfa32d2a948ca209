// Reads one DPX frame file, in either byte order: its 2048-byte header
// (DPXHeader), frame size, data offset, timecode and pixel data.
#pragma once

#include <cstdint>
#include <string>

#include "readers/DPXHeader.h"
#include "readers/FrameFileReader.h"

class DpxFrameReader : public FrameFileReader {
 public:
  static constexpr uint32_t kMagicNumber = 0x53445058u;  // 'SDPX'

  // Opens the file and reads its header; isBigEndian is the byte order the
  // caller found in the file's first four bytes. Always yields a reader:
  // fileOK tells whether it is usable, and problems are logged here.
  DpxFrameReader(const std::string& path, bool isBigEndian);
  // The same for a file already opened, with its first bytes read.
  DpxFrameReader(const std::string& path, bool isBigEndian, OpenedFrame&& opened);

  // The header's timecode word; 0xFFFFFFFF when there is no header, or when
  // the pixel data begins before the timecode field ends (byte 1924) and so
  // overlays it.
  uint32_t timecode() const override;
  // The film section's frame rate, else the television section's.
  std::optional<float> headerFrameRate() const override;

  // Reads the header from the file's current position: 2080 bytes when the
  // selector is greater than 1, else 2048.
  void extractDPXHeader(int32_t selector);
};
