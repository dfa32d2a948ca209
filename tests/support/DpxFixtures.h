// Frame files for tests: synthetic DPX and Cineon frames written here, frames
// written by independent tools (ImageMagick, ffmpeg), a little-endian twin of
// a big-endian frame, and the pixel bytes a reader is expected to deliver.
//
// Pixel words are 10-bit RGB packed into filled 32-bit words, red in bits
// 31-22, green in 21-12, blue in 11-2, stored in the file's byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct SyntheticFrameOptions {
  uint32_t width = 64;
  uint32_t height = 48;
  bool bigEndian = true;
  // DPX timecode word at offset 1920 (ignored for Cineon). 01:02:03:04 is
  // 0x01020304; 0xFFFFFFFF is "none".
  uint32_t timecode = 0xFFFFFFFFu;
  // The 32-bit floats' bits of the film section's frame rate (offset 1724)
  // and the television section's (1940), stored in the file's byte order;
  // 0 is what writers that keep no rate leave (ignored for Cineon).
  uint32_t filmFrameRateBits = 0;
  uint32_t televisionFrameRateBits = 0;
  // Where the pixel data begins. Below 2048 the pixels overwrite the end of
  // the header, as in files that have no television section.
  uint32_t dataOffset = 8192;
  // Selects the pixel pattern; give each frame of a sequence its own seed.
  uint32_t seed = 0;
  // Bytes for the header's file name field (100 bytes; longer is cut, a
  // 100-byte name has no NUL). No value: the field is left zero.
  std::optional<std::string> filenameField;
  // Truncate or zero-pad the finished file to exactly this many bytes.
  std::optional<uint64_t> fileSize;
};

// The pixel word (as a number, before byte-order storage) of pixel index
// (row-major from the first row) of the pattern with this seed. The two low
// bits are zero.
uint32_t syntheticPixelWord(uint32_t seed, uint32_t index);

// The bytes of a synthetic frame file; the write functions store them.
std::vector<uint8_t> syntheticDpxBytes(const SyntheticFrameOptions& options);
std::vector<uint8_t> syntheticCineonBytes(const SyntheticFrameOptions& options);
void writeSyntheticDpx(const std::string& path, const SyntheticFrameOptions& options = {});
void writeSyntheticCineon(const std::string& path, const SyntheticFrameOptions& options = {});

// A big-endian 10-bit RGB DPX frame written by /usr/bin/convert (data offset
// 8192), with a plasma pattern chosen by seed. timecode is "HH:MM:SS:FF" or
// empty for none (ImageMagick then stores 0). Answers false when the tool
// fails.
bool makeDpxWithImageMagick(const std::string& path, uint32_t width, uint32_t height,
                            const std::string& timecode = "", uint32_t seed = 1);
// The same for a Cineon frame (data offset 2048; log-encoded pixels).
bool makeCineonWithImageMagick(const std::string& path, uint32_t width, uint32_t height,
                               uint32_t seed = 1);
// A 10-bit RGB DPX frame written by ffmpeg from its testsrc2 pattern, frame
// number frameIndex. ffmpeg puts the pixel data at 1664 (no television
// section, no timecode) and writes little-endian when asked.
bool makeDpxWithFfmpeg(const std::string& path, uint32_t width, uint32_t height,
                       bool bigEndian = true, uint32_t frameIndex = 0);

// Writes the little-endian twin of a big-endian DPX or Cineon frame: the
// header's numeric fields (all those the readers use, and the other ones of
// the file and image sections and image element 0) and every pixel word are
// byte-reversed; text stays as it is. False when in is not a big-endian DPX
// or Cineon file.
bool toLittleEndianDpx(const std::string& in, const std::string& out);

// Turns the file at path, raw 8-bit CbYCrY 4:2:2 of width x height (ffmpeg's
// uyvy422) as no tool here writes it as a DPX, into a DPX frame of
// descriptor 100 (data offset 8192), which ffmpeg's DPX decoder reads.
void wrapAsCbYCrYDpx(const std::string& path, uint32_t width, uint32_t height);

// What a reader must deliver for a frame file: the bytes
// [dataOffset, dataOffset + width * height * 4) of the file, with offset,
// width and height taken from its DPX or Cineon header in either byte order.
// Empty when the header is unrecognised or the range runs past the file.
std::vector<uint8_t> expectedPixelBytes(const std::string& path);

}  // namespace testsupport
