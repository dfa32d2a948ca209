// Self-contained frame samples: every frame's pixel data copied into the
// movie straight from its file (sharing its blocks where the file systems
// allow). When each frame's checksum is taken and the blocks can't be
// shared, the copy goes piece by piece through memory as a plain one does
// and each piece is hashed as it passes. Shared blocks are hashed from the
// frame file, whose bytes the copy never reads.
#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "platform/RangeCopy.h"
#include "platform/Log.h"
#include "translator/SequenceTranslator.h"

OSErr SequenceTranslator::addVideoFramesToMedia(Media theMedia) {
  DpxProgressCallback* const progress = m_progressCallback;

  ImageDescriptionHandle desc = makeVideoImageDescription();
  if (desc == nullptr) return memFullErr;
  // The description tells one byte order for all samples.
  const uint32_t descriptionEndian = m_endian;

  const int64_t frameBytes = int64_t{m_frameWidth} * int64_t{m_frameHeight} * 4;
  // A checksum is taken from the copy's pieces, unless the movie shares the
  // frame's blocks: then it reads them from the frame file instead. Whether
  // it will is asked of the movie's file as the copy asks it.
  const bool checksums = m_checksumAlgorithm.has_value();
  fileio::OpenedFile movieFile;
  std::optional<fileio::RangeCopier> shareProbe;
  if (checksums && (!m_movieWritePath.empty() || m_saveName)) {
    movieFile = fileio::openForReading(!m_movieWritePath.empty() ? m_movieWritePath : *m_saveName);
    if (movieFile) shareProbe.emplace(movieFile.fd.get(), fileio::RangeCopier::kShare);
  }
  if (frameBytes <= 0 || frameBytes > INT32_MAX) {
    DisposeHandle(AsHandle(desc));
    return memFullErr;
  }

  const OSErr beginErr = BeginMediaEdits(theMedia);
  if (beginErr != noErr) {
    DisposeHandle(AsHandle(desc));
    return beginErr;
  }

  std::string framePath;
  for (m_currentFrame = m_inFrame; m_currentFrame < m_outFrame; ++m_currentFrame) {
    if (progress != nullptr) progress->updateDpxCount(m_currentFrame - m_inFrame, m_outFrame - m_inFrame - 1);

    if (!framePathForFrame(m_currentFrame, framePath)) {
      SysLog("Error finding filename for frame #%d in addVideoFramesToMedia:\n", m_currentFrame);
      break;
    }

    JobFrame frame;
    if (!lookAtFrame(m_currentFrame, framePath, true, frame)) {
      SysLog("Error creating MyDPXFile #%d in addVideoFramesToMedia:\n", m_currentFrame);
      stopFrameLoop(framePath, "can't be read: " + (m_lastRefusal.reason.empty() ? "not a frame file" : m_lastRefusal.reason));
      break;
    }

    // Every sample has the description's size and byte order: a frame that
    // differs would be stored as garbage, so the movie ends before it.
    const FrameSize size = frame.size;
    if (static_cast<int32_t>(size.width) != m_frameWidth || static_cast<int32_t>(size.height) != m_frameHeight) {
      SysLog("Frame #%d (%s) is %dx%d, not %dx%d like the sequence's first frame; the movie ends before it\n",
             m_currentFrame, framePath.c_str(), static_cast<int>(size.width), static_cast<int>(size.height),
             m_frameWidth, m_frameHeight);
      stopFrameLoop(framePath, "is " + std::to_string(static_cast<int>(size.width)) + "x" +
                                   std::to_string(static_cast<int>(size.height)) + ", not " +
                                   std::to_string(m_frameWidth) + "x" + std::to_string(m_frameHeight) +
                                   " like the sequence's first frame");
      break;
    }
    if (m_endian != descriptionEndian) {
      SysLog("Frame #%d (%s) has another byte order than the sequence's first frame; the movie ends before it\n",
             m_currentFrame, framePath.c_str());
      stopFrameLoop(framePath, "has another byte order than the sequence's first frame");
      break;
    }

    // The same checks as a read, then the bytes go from the frame's file
    // into the movie's. A frame that turns out shorter than its header says
    // (cut while being read) ends the movie before it, as a failed read does.
    const std::optional<PixelDataRange> range = frame.pixelDataRange();
    bool hashPieces = checksums;
    if (range && shareProbe) {
      const uint64_t block = shareProbe->shareBlockSize(range->source);
      hashPieces = block == 0 || range->offset % block != 0;
    }
    fileio::CopyObserver* const observer =
        hashPieces ? frameChecksumObserver(static_cast<size_t>(frameBytes)) : nullptr;
    const OSErr addErr =
        range ? AddMediaSampleFromFile(theMedia, range->source, range->offset, static_cast<unsigned long>(frameBytes),
                                       m_frameDuration, HandleAs<SampleDescription>(AsHandle(desc)), 1, 0, nullptr,
                                       observer)
              : OSErr{ioErr};
    frame = JobFrame{};  // closes the file
    if (addErr != noErr) {
      if (!range || addErr == eofErr || GetMoviesError() == eofErr) {
        SysLog("Frame #%d (%s) is shorter than its header says; the movie ends before it\n", m_currentFrame, framePath.c_str());
        stopFrameLoop(framePath, "is shorter than its header says");
      }
      break;
    }
    if (observer != nullptr) {
      recordFrameChecksum(framePath);
    } else {
      recordFrameChecksumFromFile(framePath, range->offset, static_cast<uint64_t>(frameBytes));
    }
    if (progress != nullptr && progress->isCanceled()) {
      m_stoppedByRequest = true;
      break;
    }
  }

  const OSErr endErr = EndMediaEdits(theMedia);
  DisposeHandle(AsHandle(desc));
  return endErr;
}
