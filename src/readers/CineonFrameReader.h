// Reads one Cineon frame file, in either byte order, like DpxFrameReader: its
// 2048-byte header, frame size, data offset and pixel data. Cineon headers
// carry no timecode, so timecode() answers none.
#pragma once

#include <cstdint>
#include <string>

#include "readers/FrameFileReader.h"

class CineonFrameReader : public FrameFileReader {
 public:
  static constexpr uint32_t kMagicNumber = 0x802A5FD7u;

  // Header fields the reader uses (offsets from the start of the file).
  static constexpr size_t kImageDataOffsetField = 4;
  static constexpr size_t kFilenameField = 32;
  static constexpr size_t kFilenameLength = 100;
  // Pixels per line and lines per image of the first channel.
  static constexpr size_t kPixelsPerLineField = 200;
  static constexpr size_t kLinesPerImageField = 204;
  // The film's frame rate, a 32-bit float of the motion-picture film section.
  static constexpr size_t kFrameRateField = 1072;

  CineonFrameReader(const std::string& path, bool isBigEndian);
  // The same for a file already opened, with its first bytes read.
  CineonFrameReader(const std::string& path, bool isBigEndian, OpenedFrame&& opened);

  std::optional<float> headerFrameRate() const override;

  // Reads the 2048-byte header from the file's current position.
  void extractCineonHeader();
};
