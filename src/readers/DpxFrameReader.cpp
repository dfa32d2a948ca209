/*
 * Fits DPX files to the shared frame reader: it supplies the field offsets, gathers the fields
 * that describe the pixel layout, and answers the timecode and frame rate. The base class opens or
 * adopts the file, then runs the callback that extracts the header. The later answers come from
 * that stored header, so they still work after the file is closed.
 */
#include "readers/DpxFrameReader.h"

#include <string>

#include "readers/HeaderFrameRate.h"

namespace {

using dpx_layout::kBitDepth;
using dpx_layout::kDescriptor;
using dpx_layout::kEncoding;
using dpx_layout::kLayoutFieldsEnd;
using dpx_layout::kPacking;

DpxLayoutAnswer dpxLayout(const FrameFileReader& reader) {
  DpxLayoutFields fields;
  fields.descriptor = reader.headerByte(kDescriptor);
  fields.bitSize = reader.headerByte(kBitDepth);
  fields.packing = reader.headerHalfWord(kPacking);
  fields.encoding = reader.headerHalfWord(kEncoding);
  fields.bigEndian = reader.isBigEndian();
  const FrameSize size = reader.frameSize();
  fields.width = static_cast<uint64_t>(size.width);
  fields.height = static_cast<uint64_t>(size.height);
  const int32_t offset = reader.dataOffset();
  // An offset that is negative or beyond the end of the file leaves 0 bytes, which also keeps the
  // unsigned subtraction from wrapping. A 10000-byte file with offset 2048 leaves 7952.
  fields.bytesAfterOffset =
      offset >= 0 && static_cast<uint64_t>(offset) <= reader.filesize() ? reader.filesize() - static_cast<uint64_t>(offset) : 0;
  return FlavourOfDpxLayout(fields);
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
    dpxLayout,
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

// Both constructors pass 1, so they take the 2048 bytes of DPXHeader.
void DpxFrameReader::extractDPXHeader(int32_t selector) {
  extractHeader(selector > 1 ? 2080 : sizeof(DPXHeader));
}

uint32_t DpxFrameReader::timecode() const {
  if (!hasFullHeader()) return 0xFFFFFFFFu;
  // Writers that keep no television section start the pixels where it would
  // be; when they begin before the timecode field ends, the bytes at its
  // place are pixels, not a timecode.
  if (m_dataOffset < 0 || static_cast<uint32_t>(m_dataOffset) < dpx_layout::kTimeCodeEnd) {
    // The field ends at 1920 + 4 = 1924: an offset of 1920 gives no timecode, while 2048 does.
    return 0xFFFFFFFFu;
  }
  return headerWord(dpx_layout::kTimeCode);
}

std::optional<float> DpxFrameReader::headerFrameRate() const {
  if (!hasFullHeader()) return std::nullopt;
  // The television rate is consulted only when the film field yields none.
  if (const std::optional<float> film = HeaderFrameRateAt(*this, dpx_layout::kFilmFrameRate)) return film;
  return HeaderFrameRateAt(*this, dpx_layout::kTelevisionFrameRate);
}
