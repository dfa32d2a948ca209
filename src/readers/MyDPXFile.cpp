#include "readers/MyDPXFile.h"

namespace {

const FrameFileReader::Format kDpxFormat = {
    MyDPXFile::kMagicNumber,
    "Error: couldn't open dpx file %@\n",
    "Error: dpx header size (%d bytes) is larger than file (%d bytes)\n",
    dpx_layout::kImageDataOffset,
    dpx_layout::kPixelsPerLine,
    dpx_layout::kNumLines,
    dpx_layout::kFilename,
    dpx_layout::kFilenameLength,
};

}  // namespace

MyDPXFile::MyDPXFile(const std::string& path, bool isBigEndian)
    : FrameFileReader(kDpxFormat, isBigEndian) {
  openWithPath(path, [this] { extractDPXHeader(1); });
}

void MyDPXFile::extractDPXHeader(int32_t selector) {
  extractHeader(selector > 1 ? 2080 : sizeof(DPXHeader));
}

uint32_t MyDPXFile::timecode() const {
  if (!hasFullHeader()) return 0xFFFFFFFFu;
  // Writers that keep no television section start the pixels where it would
  // be; when they begin before the timecode field ends, the bytes at its
  // place are pixels, not a timecode.
  if (m_dataOffset < 0 || static_cast<uint32_t>(m_dataOffset) < dpx_layout::kTimeCodeEnd) {
    return 0xFFFFFFFFu;
  }
  return headerWord(dpx_layout::kTimeCode);
}
