#include "translator/FrameLookup.h"

namespace {

JobFrame readAgain(IdentifiedFrame identified) {
  JobFrame frame;
  frame.refusal = std::move(identified.refusal);
  if (!identified.reader) return frame;
  frame.usable = true;
  frame.reader = std::move(identified.reader);
  frame.byteOrder = identified.byteOrder.value_or(1);
  frame.size = frame.reader->frameSize();
  frame.dataOffset = frame.reader->dataOffset();
  frame.flavour = frame.reader->flavour();
  if (const std::optional<fileio::FileStamp> stamp = frame.reader->fileStamp()) frame.stamp = *stamp;
  return frame;
}

}  // namespace

JobFrame LookAtFrame(const SequenceFrame* known, const std::string& path, bool open, int folderFd) {
  if (known != nullptr && known->facts) {
    const FrameFacts& facts = *known->facts;
    std::optional<fs_services::ReadHandle> file;
    std::optional<fileio::FileStamp> stamp;
    if (open) {
      file = fs_services::ReadHandle::openForReading(path);
      if (file) stamp = file->stamp();
    } else {
      stamp = folderFd >= 0 ? fileio::stampInFolder(folderFd, known->name) : fileio::stampAtPath(path);
    }
    if (stamp && *stamp == facts.stamp) {
      JobFrame frame;
      frame.usable = true;
      frame.size = facts.size;
      frame.dataOffset = facts.dataOffset;
      frame.byteOrder = known->byteOrder;
      frame.flavour = facts.flavour;
      frame.stamp = *stamp;
      frame.file = std::move(file);
      return frame;
    }
    // Changed since: read as a frame file again, from the open already made.
    if (file) return readAgain(IdentifyOpenFrameFile(path, std::move(*file)));
  }
  return readAgain(IdentifyFrameFile(path));
}

std::optional<PixelDataRange> JobFrame::pixelDataRange() const {
  if (reader) return reader->pixelDataRange();
  if (!file || !file->isOpen()) return std::nullopt;
  const std::optional<uint64_t> bytes =
      FlavourFileBytes(flavour, static_cast<uint64_t>(size.width), static_cast<uint64_t>(size.height));
  if (!bytes) return std::nullopt;
  const uint64_t byteCount = *bytes;
  if (!PixelDataReadableInFile(dataOffset, byteCount, stamp.size)) return std::nullopt;
  PixelDataRange range;
  range.source = fileio::CopySource{file->fd(), stamp.device};
  range.offset = static_cast<uint64_t>(dataOffset);
  range.length = byteCount;
  return range;
}
