#include "readers/DpxFrameReader.h"

#include <string>

#include "readers/HeaderFrameRate.h"

namespace {

using dpx_layout::kBitDepth;
using dpx_layout::kDescriptor;
using dpx_layout::kEncoding;
using dpx_layout::kLayoutFieldsEnd;
using dpx_layout::kPacking;

constexpr uint8_t kRgbDescriptor = 50;
constexpr uint8_t kTenBits = 10;
constexpr uint16_t kFilledMethodA = 1;
constexpr uint16_t kRunLength = 1;

// Writers that don't fill a field in leave it zero or all ones.
bool undefined8(uint8_t v) { return v == 0 || v == 0xFF; }
bool undefined16(uint16_t v) { return v == 0 || v == 0xFFFF; }

std::string descriptorName(uint8_t descriptor) {
  switch (descriptor) {
    case 1: return "1-channel red";
    case 2: return "1-channel green";
    case 3: return "1-channel blue";
    case 4: return "1-channel alpha";
    case 6: return "1-channel luma";
    case 7: return "colour-difference (CbCr)";
    case 8: return "1-channel depth";
    case 9: return "composite video";
    case 50: return "RGB";
    case 51: return "RGBA";
    case 52: return "ABGR";
    case 100: return "CbYCrY 4:2:2";
    case 101: return "CbYACrYA 4:2:2:4";
    case 102: return "CbYCr 4:4:4";
    case 103: return "CbYCrA 4:4:4:4";
    default:
      if (descriptor >= 150 && descriptor <= 156) return "user-defined " + std::to_string(descriptor - 148) + "-component";
      if (undefined8(descriptor)) return "components";
      return "components of descriptor " + std::to_string(descriptor);
  }
}

std::optional<std::string> dpxOtherLayout(const FrameFileReader& reader) {
  const uint8_t descriptor = reader.headerByte(kDescriptor);
  const uint8_t bits = reader.headerByte(kBitDepth);
  const uint16_t packing = reader.headerHalfWord(kPacking);
  const uint16_t encoding = reader.headerHalfWord(kEncoding);
  const bool rgb = descriptor == kRgbDescriptor || undefined8(descriptor);
  const bool tenBits = bits == kTenBits || undefined8(bits);
  const std::string depth = undefined8(bits) ? "" : std::to_string(bits) + "-bit ";
  if (!rgb || !tenBits) return depth + descriptorName(descriptor);
  if (packing == 2) return "10-bit RGB in filled 32-bit words of method B";
  if (packing != kFilledMethodA && !undefined16(packing)) return "10-bit RGB of packing " + std::to_string(packing);
  if (encoding == kRunLength) return std::string("run-length encoded 10-bit RGB");
  return std::nullopt;
}

const FrameFileReader::Format kDpxFormat = {
    DpxFrameReader::kMagicNumber,
    "Error: couldn't open dpx file %s\n",
    "Error: dpx header size (%d bytes) is larger than file (%d bytes)\n",
    dpx_layout::kImageDataOffset,
    dpx_layout::kPixelsPerLine,
    dpx_layout::kNumLines,
    dpx_layout::kFilename,
    dpx_layout::kFilenameLength,
    dpxOtherLayout,
};

}  // namespace

DpxFrameReader::DpxFrameReader(const std::string& path, bool isBigEndian)
    : FrameFileReader(kDpxFormat, isBigEndian, kLayoutFieldsEnd) {
  openWithPath(path, [this] { extractDPXHeader(1); });
}

DpxFrameReader::DpxFrameReader(const std::string& path, bool isBigEndian, OpenedFrame&& opened)
    : FrameFileReader(kDpxFormat, isBigEndian, kLayoutFieldsEnd) {
  openWithFile(path, std::move(opened), [this] { extractDPXHeader(1); });
}

void DpxFrameReader::extractDPXHeader(int32_t selector) {
  extractHeader(selector > 1 ? 2080 : sizeof(DPXHeader));
}

uint32_t DpxFrameReader::timecode() const {
  if (!hasFullHeader()) return 0xFFFFFFFFu;
  // Writers that keep no television section start the pixels where it would
  // be; when they begin before the timecode field ends, the bytes at its
  // place are pixels, not a timecode.
  if (m_dataOffset < 0 || static_cast<uint32_t>(m_dataOffset) < dpx_layout::kTimeCodeEnd) {
    return 0xFFFFFFFFu;
  }
  return headerWord(dpx_layout::kTimeCode);
}

std::optional<float> DpxFrameReader::headerFrameRate() const {
  if (!hasFullHeader()) return std::nullopt;
  if (const std::optional<float> film = HeaderFrameRateAt(*this, dpx_layout::kFilmFrameRate)) return film;
  return HeaderFrameRateAt(*this, dpx_layout::kTelevisionFrameRate);
}
