/*
 * Finds out what a frame file is now, reusing the facts from discovery while the file's stamp
 * still matches and identifying the file again when it doesn't. LookAtFrame takes the stamp
 * itself; LookedAtFrame is given one. The resulting JobFrame carries either a reader or the known
 * facts, with an open file if one was made, and pixelDataRange works from whichever is there.
 */
#include "translator/FrameLookup.h"

namespace {

// The refusal is moved out first, so a file that was not taken still tells why.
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

namespace {

// The frame as discovery read it, when the stamp found now is the one it
// found then; file is the open made for the look, if any.
std::optional<JobFrame> unchanged(const SequenceFrame& known, const std::optional<fileio::FileStamp>& stamp,
                                  std::optional<fs_services::ReadHandle>& file) {
  // Callers check that facts is present before coming here.
  const FrameFacts& facts = *known.facts;
  // No stamp counts as changed. file is moved from only on a match, so after a mismatch the caller
  // still holds the open handle and can read the file through it.
  if (!stamp || *stamp != facts.stamp) return std::nullopt;
  JobFrame frame;
  frame.usable = true;
  frame.size = facts.size;
  frame.dataOffset = facts.dataOffset;
  frame.byteOrder = known.byteOrder;
  frame.flavour = facts.flavour;
  frame.stamp = *stamp;
  frame.file = std::move(file);
  return frame;
}

}  // namespace

JobFrame LookAtFrame(const SequenceFrame* known, const std::string& path, bool open, int folderFd) {
  if (known != nullptr && known->facts) {
    // Without an open, an unchanged frame has neither reader nor file, and its pixelDataRange
    // gives no value.
    if (!open) {
      return LookedAtFrame(known, path,
                           folderFd >= 0 ? fileio::stampInFolder(folderFd, known->name) : fileio::stampAtPath(path));
    }
    // The stamp is taken from the open handle, not the path, so it describes the very file whose
    // pixels are read later, even if the path is replaced in between.
    std::optional<fs_services::ReadHandle> file = folderFd >= 0
                                                      ? fs_services::ReadHandle::openInFolder(folderFd, known->name)
                                                      : fs_services::ReadHandle::openForReading(path);
    std::optional<fileio::FileStamp> stamp;
    if (file) stamp = file->stamp();
    if (std::optional<JobFrame> frame = unchanged(*known, stamp, file)) return std::move(*frame);
    // Changed since: read as a frame file again, from the open already made.
    if (file) return readAgain(IdentifyOpenFrameFile(path, std::move(*file)));
  }
  // Reached without known facts or when the open failed; opening again by path yields the reason
  // for the refusal.
  return readAgain(IdentifyFrameFile(path));
}

JobFrame LookedAtFrame(const SequenceFrame* known, const std::string& path,
                       const std::optional<fileio::FileStamp>& look) {
  if (known != nullptr && known->facts) {
    std::optional<fs_services::ReadHandle> none;
    if (std::optional<JobFrame> frame = unchanged(*known, look, none)) return std::move(*frame);
  }
  // Changed since (or never read): read as a frame file again.
  return readAgain(IdentifyFrameFile(path));
}

// The range borrows the descriptor, so this JobFrame must outlive its use.
std::optional<PixelDataRange> JobFrame::pixelDataRange() const {
  if (reader) return reader->pixelDataRange();
  if (!file || !file->isOpen()) return std::nullopt;
  const std::optional<uint64_t> bytes =
      FlavourFileBytes(flavour, static_cast<uint64_t>(size.width), static_cast<uint64_t>(size.height));
  if (!bytes) return std::nullopt;
  const uint64_t byteCount = *bytes;
  // Judged against the size in the stamp, before the offset is cast to unsigned.
  if (!PixelDataReadableInFile(dataOffset, byteCount, stamp.size)) return std::nullopt;
  PixelDataRange range;
  range.source = fileio::CopySource{file->fd(), stamp.device, stamp.mode};
  range.offset = static_cast<uint64_t>(dataOffset);
  range.length = byteCount;
  return range;
}
