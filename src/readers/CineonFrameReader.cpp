/*
 * Fits Cineon files to the shared frame reader by naming where their header fields lie and judging
 * whether their pixels are 10-bit RGB. Both constructors pass the base class the format table and
 * a callback that extracts the header, one opening the path, the other taking a file already open.
 * The base class calls back into the layout function with itself as argument, so that function
 * sees the header only through the reader's accessors.
 */
#include "readers/CineonFrameReader.h"

#include <string>

#include "readers/HeaderFrameRate.h"

namespace {

// The number of channels and, for each channel, its designator and bits
// per pixel (channel specifiers of 28 bytes from offset 196).
constexpr size_t kChannelCount = 193;
constexpr size_t kChannelSpecifiers = 196;
constexpr size_t kChannelSpecifierLength = 28;
constexpr size_t kDesignatorOffset = 1;
constexpr size_t kBitsOffset = 2;
// Three specifiers end at 196 + 3 * 28 = 280; pixel data that begin before that byte overlay these
// fields, and the layout is then not consulted.
constexpr size_t kLayoutFieldsEnd = kChannelSpecifiers + 3 * kChannelSpecifierLength;

bool undefined8(uint8_t v) { return v == 0 || v == 0xFF; }

// Answers none for 10-bit RGB and otherwise a description for people. Unset values get the benefit
// of the doubt: bit depths of 10, 8 and 10 give "8-bit RGB", but 10, 0 and 10 pass.
std::optional<std::string> cineonOtherLayout(const FrameFileReader& reader) {
  const uint8_t channels = reader.headerByte(kChannelCount);
  const bool threeChannels = channels == 3 || undefined8(channels);
  const size_t counted = threeChannels ? 3 : channels;
  uint8_t otherBits = 0;
  // The count comes from the file and may be as high as 254, so the loop stops after eight
  // specifiers.
  for (size_t c = 0; c < counted && c < 8; ++c) {
    const uint8_t bits = reader.headerByte(kChannelSpecifiers + c * kChannelSpecifierLength + kBitsOffset);
    if (bits != 10 && !undefined8(bits)) {
      otherBits = bits;
      break;
    }
  }
  if (threeChannels && otherBits == 0) return std::nullopt;
  const uint8_t bits =
      otherBits != 0 ? otherBits : reader.headerByte(kChannelSpecifiers + kBitsOffset);
  const std::string depth = undefined8(bits) ? "" : std::to_string(bits) + "-bit ";
  if (threeChannels) return depth + "RGB";
  // Designator 0 of a lone channel is black and white.
  if (channels == 1 && reader.headerByte(kChannelSpecifiers + kDesignatorOffset) == 0) {
    return depth + "1-channel luma";
  }
  return depth + std::to_string(channels) + "-channel";
}

// Cineon frames are carried as 10-bit RGB words only.
DpxLayoutAnswer cineonLayout(const FrameFileReader& reader) {
  DpxLayoutAnswer answer;
  if (std::optional<std::string> other = cineonOtherLayout(reader)) {
    answer.otherLayout = std::move(*other);
  } else {
    answer.flavour = PixelFlavour::rgb10Filled;
  }
  return answer;
}

const FrameFileReader::Format kCineonFormat = {
    CineonFrameReader::kMagicNumber,
    "Error: couldn't open Cineon file %s\n",
    "Error: Cineon header size (%d bytes) is larger than file (%d bytes)\n",
    CineonFrameReader::kImageDataOffsetField,
    CineonFrameReader::kPixelsPerLineField,
    CineonFrameReader::kLinesPerImageField,
    CineonFrameReader::kFilenameField,
    CineonFrameReader::kFilenameLength,
    cineonLayout,
};

}  // namespace

CineonFrameReader::CineonFrameReader(const std::string& path, bool isBigEndian)
    : FrameFileReader(kCineonFormat, isBigEndian, kLayoutFieldsEnd) {
  openWithPath(path, [this] { extractCineonHeader(); });
}

CineonFrameReader::CineonFrameReader(const std::string& path, bool isBigEndian, OpenedFrame&& opened)
    : FrameFileReader(kCineonFormat, isBigEndian, kLayoutFieldsEnd) {
  openWithFile(path, std::move(opened), [this] { extractCineonHeader(); });
}

void CineonFrameReader::extractCineonHeader() { extractHeader(kHeaderLength); }

std::optional<float> CineonFrameReader::headerFrameRate() const {
  if (!hasFullHeader()) return std::nullopt;
  return HeaderFrameRateAt(*this, kFrameRateField);
}
