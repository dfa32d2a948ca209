/*
 * Opens a Cineon file by handing the shared base class its field offsets, messages and header
 * length.
 */
#include "readers/MyCineonFile.h"

namespace {

// The base class keeps a reference to this, so it must outlive every reader.
const FrameFileReader::Format kCineonFormat = {
    MyCineonFile::kMagicNumber,
    "Error: couldn't open Cineon file %@\n",
    "Error: Cineon header size (%d bytes) is larger than file (%d bytes)\n",
    MyCineonFile::kImageDataOffsetField,
    MyCineonFile::kPixelsPerLineField,
    MyCineonFile::kLinesPerImageField,
    MyCineonFile::kFilenameField,
    MyCineonFile::kFilenameLength,
};

}  // namespace

MyCineonFile::MyCineonFile(const std::string& path, bool isBigEndian)
    : FrameFileReader(kCineonFormat, isBigEndian) {
  openWithPath(path, [this] { extractCineonHeader(); });
}

void MyCineonFile::extractCineonHeader() { extractHeader(kHeaderLength); }
