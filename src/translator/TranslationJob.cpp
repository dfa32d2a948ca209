// The translation job: one call turns one sequence into one movie.
#include "platform/FileSystem.h"
#include "translator/VavIdUZTranslator.h"

VavIdUZTranslator::VavIdUZTranslator() = default;

VavIdUZTranslator::~VavIdUZTranslator() = default;

std::optional<std::string> VavIdUZTranslator::getTargetFilePath() const { return m_saveName; }

void VavIdUZTranslator::translateVavIdUz(const std::optional<std::string>& path, const std::string& toFile,
                                         const std::optional<std::string>& inDirectory, bool isRefMovie,
                                         OSType withCodecType, int32_t withFrameRateIndex,
                                         const std::optional<std::string>& withSourceID, int32_t withColorRange,
                                         DpxProgressCallback* withUpdatesTo) {
  m_fileString = path;
  m_bMakeReferenceMovie = isRefMovie;
  m_codecType = withCodecType;
  m_sourceID = withSourceID;
  m_colorRange = static_cast<uint32_t>(withColorRange);
  m_progressCallback = withUpdatesTo;
  setFrameRateIndex(withFrameRateIndex);
  // A job starts without a timecode; only a DPX start frame gives it one.
  m_startTimecode = 0xFFFFFFFFu;
  m_saveStatus = kMovieNotWritten;
  m_movieFileCreated = false;

  if (!m_fileString) return;

  FrameReaderPtr reader = openFileAtPath(*m_fileString, m_currentFileCode);
  if (!reader || m_currentFileCode == kNoFrameFile) return;

  const NSSize size = reader->frameSize();
  m_frameWidth = static_cast<int32_t>(size.width);
  m_frameHeight = static_cast<int32_t>(size.height);

  m_inFrame = 0;
  m_outFrame = countFramesInPath(*m_fileString);

  if (m_currentFileCode == kDpxFrameFile) m_startTimecode = reader->timecode();
  reader->closeFile();
  reader.reset();

  // The movie starts with the sequence's first frame, whichever frame named
  // the sequence, so its timecode is that frame's: a timecode taken from a
  // later frame would label every frame of the movie wrongly.
  if (m_fileList && !m_fileList->empty() &&
      m_fileList->front() != fs_services::lastPathComponent(*m_fileString)) {
    int32_t firstCode = kNoFrameFile;
    FrameReaderPtr first =
        openFileAtPath(fs_services::appendingPathComponent(*m_directoryPath, m_fileList->front()), firstCode);
    m_startTimecode = first && firstCode == kDpxFrameFile ? first->timecode() : 0xFFFFFFFFu;
    if (first) first->closeFile();
  }

  const std::string folder = inDirectory ? *inDirectory : fs_services::deletingLastPathComponent(*m_fileString);
  std::string moviePath = fs_services::appendingPathComponent(folder, toFile);
  moviePath = fs_services::deletingPathExtension(moviePath);
  moviePath += "_";
  m_saveName = fs_services::appendingPathExtension(moviePath, "mov");

  // A movie refused because it would overwrite one of its own frames names
  // no movie: the caller must not take the frame for the movie.
  m_saveStatus = saveMovie();
  if (m_saveStatus == kMovieWouldReplaceFrameErr) m_saveName.reset();
}

bool VavIdUZTranslator::framePathForFrame(int32_t index, std::string& path) const {
  if (!m_fileList || index < 0 || static_cast<size_t>(index) >= m_fileList->size()) return false;
  // Built in place: the frame loops call this once per frame.
  path.assign(m_directoryPath.value_or(""));
  if (!path.empty() && path.back() != '/') path += '/';
  path += (*m_fileList)[static_cast<size_t>(index)];
  return true;
}
