// A frame of the job for the sample loops: what discovery read of it, where
// its file is unchanged since, instead of opening and reading it again (a
// reference movie's frame then costs one stat; a copied one an open, the
// copy's reads and a close).
#include "translator/SequenceTranslator.h"

bool SequenceTranslator::lookAtFrame(int32_t index, const std::string& path, bool open, JobFrame& frame) {
  frame = JobFrame{};
  const auto at = static_cast<size_t>(index);
  if (index >= 0 && at < m_knownFrames.size() && m_knownFrames[at]) {
    const KnownFrame* known = &*m_knownFrames[at];
    std::optional<fs_services::ReadHandle> file;
    std::optional<fileio::FileStamp> stamp;
    if (open) {
      file = fs_services::ReadHandle::openForReading(path);
      if (file) stamp = file->stamp();
    } else {
      stamp = fileio::stampAtPath(path);
    }
    if (stamp && *stamp == known->stamp) {
      frame.size = known->size;
      frame.dataOffset = known->dataOffset;
      frame.stamp = *stamp;
      frame.file = std::move(file);
      m_endian = known->endian;
      m_lastRefusal = Refusal{};
      return true;
    }
    // Changed since: read as a frame file again, from the open already made.
    if (file) {
      int32_t fileCode = kNoFrameFile;
      frame.reader = identifyOpenFile(path, std::move(*file), fileCode);
      return finishReadFrame(frame, fileCode);
    }
  }
  int32_t fileCode = kNoFrameFile;
  frame.reader = openFileAtPath(path, fileCode);
  return finishReadFrame(frame, fileCode);
}

bool SequenceTranslator::finishReadFrame(JobFrame& frame, int32_t fileCode) {
  if (!frame.reader || fileCode == kNoFrameFile) {
    frame.reader.reset();
    return false;
  }
  frame.size = frame.reader->frameSize();
  frame.dataOffset = frame.reader->dataOffset();
  if (const std::optional<fileio::FileStamp> stamp = frame.reader->fileStamp()) frame.stamp = *stamp;
  return true;
}

std::optional<PixelDataRange> SequenceTranslator::JobFrame::pixelDataRange() const {
  if (reader) return reader->pixelDataRange();
  if (!file || !file->isOpen()) return std::nullopt;
  const uint64_t byteCount = static_cast<uint64_t>(size.width) * static_cast<uint64_t>(size.height) * 4;
  if (!PixelDataReadableInFile(dataOffset, byteCount, stamp.size)) return std::nullopt;
  PixelDataRange range;
  range.source = fileio::CopySource{file->fd(), stamp.device};
  range.offset = static_cast<uint64_t>(dataOffset);
  range.length = byteCount;
  return range;
}
