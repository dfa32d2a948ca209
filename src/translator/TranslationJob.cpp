// The translation job: one call turns one sequence into one movie.
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/UnicodeText.h"
#include "translator/SequenceIntegrity.h"
#include "translator/SequenceTranslator.h"

SequenceTranslator::SequenceTranslator() = default;

SequenceTranslator::~SequenceTranslator() = default;

std::optional<std::string> SequenceTranslator::getTargetFilePath() const { return m_saveName; }

void SequenceTranslator::translateSequence(const std::optional<std::string>& path, const std::string& toFile,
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
  m_frameChecksums.clear();
  m_queuedChecksums.clear();
  m_manifestPath.reset();
  m_manifestProblem.clear();
  m_warnings.clear();
  m_movieFile = MovieFileOutcome{};
  m_stoppedByRequest = false;
  m_frameLoopStop.clear();
  m_movieWritePath.clear();

  if (!m_fileString) return;

  FrameReaderPtr reader = openFileAtPath(*m_fileString, m_currentFileCode);
  if (!reader || m_currentFileCode == kNoFrameFile) return;

  const FrameSize size = reader->frameSize();
  m_frameWidth = static_cast<int32_t>(size.width);
  m_frameHeight = static_cast<int32_t>(size.height);

  m_inFrame = 0;
  m_outFrame = countFramesInPath(*m_fileString);
  if (m_request.firstFrameNumber || m_request.lastFrameNumber) applyFrameNumberRange();

  if (m_currentFileCode == kDpxFrameFile) m_startTimecode = reader->timecode();
  reader->closeFile();
  reader.reset();

  // The movie starts with the sequence's first frame (or the range's),
  // whichever frame named the sequence, so its timecode, frame size and byte
  // order are that frame's: a timecode taken from a later frame would label
  // every frame of the movie wrongly, and a size taken from it would refuse
  // the movie's own first frame.
  std::string firstPath;
  if (m_inFrame < m_outFrame && framePathForFrame(m_inFrame, firstPath) &&
      (*m_fileList)[static_cast<size_t>(m_inFrame)] != fs_services::lastPathComponent(*m_fileString)) {
    int32_t firstCode = kNoFrameFile;
    FrameReaderPtr first = openFileAtPath(firstPath, firstCode);  // sets m_endian
    m_startTimecode = first && firstCode == kDpxFrameFile ? first->timecode() : 0xFFFFFFFFu;
    if (first) {
      const FrameSize firstSize = first->frameSize();
      m_frameWidth = static_cast<int32_t>(firstSize.width);
      m_frameHeight = static_cast<int32_t>(firstSize.height);
      first->closeFile();
    }
  } else if (m_inFrame < m_outFrame && framePathForFrame(m_inFrame, firstPath)) {
    // The start frame is the first: discovery may have left the byte order
    // of the list's front, outside the range.
    int32_t firstCode = kNoFrameFile;
    if (FrameReaderPtr first = openFileAtPath(firstPath, firstCode)) first->closeFile();
  }
  if (m_request.startTimecode) m_startTimecode = *m_request.startTimecode;
  if (m_request.dropFrameTimecode) m_tcDropFrame = true;

  m_saveName = moviePathFor(*m_fileString, toFile, inDirectory);

  if (m_inFrame >= m_outFrame && (m_request.firstFrameNumber || m_request.lastFrameNumber)) {
    SysLog("No frame of %s is numbered within the range asked for; no movie written\n", m_fileString->c_str());
    m_saveStatus = kNoFramesInRangeErr;
    m_saveName.reset();
    return;
  }
  collectWarnings();
  if (m_request.strict && !m_warnings.empty()) {
    SysLog("Sequence of %s has warnings and strict conversion was asked for; no movie written\n",
           m_fileString->c_str());
    m_saveStatus = kSequenceRefusedErr;
    m_saveName.reset();
    return;
  }
  if (m_request.keepExistingMovie && fs_services::fileExistsAtPath(*m_saveName)) {
    m_saveStatus = kMovieKeptErr;
    return;
  }

  // A movie refused because it would overwrite one of its own frames names
  // no movie: the caller must not take the frame for the movie.
  m_saveStatus = saveMovie();
  if (m_saveStatus == kMovieWouldReplaceFrameErr) m_saveName.reset();
  // A manifest only for a movie written now and whole as a file: its lines
  // are the samples the movie holds, in order.
  if (m_checksumAlgorithm && finishFrameChecksums() && m_movieFileCreated && m_saveStatus == noErr) {
    writeFrameManifest();
  }
}

std::string SequenceTranslator::moviePathFor(const std::string& startFrame, const std::string& toFile,
                                            const std::optional<std::string>& inDirectory) {
  const std::string folder = inDirectory ? *inDirectory : fs_services::deletingLastPathComponent(startFrame);
  std::string moviePath = fs_services::appendingPathComponent(folder, toFile);
  moviePath = fs_services::deletingPathExtension(moviePath);
  moviePath += "_";
  return fs_services::appendingPathExtension(moviePath, "mov");
}

bool SequenceTranslator::framePathForFrame(int32_t index, std::string& path) const {
  if (!m_fileList || index < 0 || static_cast<size_t>(index) >= m_fileList->size()) return false;
  // Built in place: the frame loops call this once per frame.
  path.assign(m_directoryPath.value_or(""));
  if (!path.empty() && path.back() != '/') path += '/';
  path += (*m_fileList)[static_cast<size_t>(index)];
  return true;
}

void SequenceTranslator::stopFrameLoop(const std::string& framePath, const std::string& why) {
  m_frameLoopStop = fs_services::lastPathComponent(framePath) + " " + why;
}

void SequenceTranslator::collectWarnings() {
  const std::string startName = fs_services::lastPathComponent(*m_fileString);
  const std::string prefix = m_fileBaseName.value_or("");
  if (m_fileList && m_inFrame < m_outFrame) {
    // Only the frames the movie takes: a gap outside --in/--out loses nothing.
    const std::span<const std::string> names(m_fileList->data() + m_inFrame, static_cast<size_t>(m_outFrame - m_inFrame));
    const std::vector<std::string> problems = SequenceIntegrityProblems(names, prefix, startName);
    if (!problems.empty()) m_warnings.push_back(SequenceIntegrityLine(problems, prefix, startName));
  }
  std::string why;
  if (!startTimecodeIsCountable(&why)) m_warnings.push_back(SequenceIntegrityLine({why}, prefix, startName));
}

void SequenceTranslator::applyFrameNumberRange() {
  if (!m_fileList) return;
  const int64_t low = m_request.firstFrameNumber.value_or(INT64_MIN);
  const int64_t high = m_request.lastFrameNumber.value_or(INT64_MAX);
  // The list is in numeric order, so the frames in range are one run of it;
  // a name without a number belongs to no range.
  int32_t first = -1;
  int32_t last = -1;
  for (size_t i = 0; i < m_fileList->size(); ++i) {
    const std::optional<int64_t> number = FrameNumberOfName((*m_fileList)[i]);
    if (!number || *number < low || *number > high) continue;
    if (first < 0) first = static_cast<int32_t>(i);
    last = static_cast<int32_t>(i);
  }
  m_inFrame = first < 0 ? 0 : first;
  m_outFrame = first < 0 ? 0 : last + 1;
}

std::optional<int64_t> FrameNumberOfName(const std::string& name) {
  const std::string stem = fs_services::deletingPathExtension(name);
  const std::string digits = stem.substr(unicode_text::deletingTrailingDecimalDigits(stem).size());
  if (digits.empty()) return std::nullopt;
  // The digits may be any script's decimal digits: decode each from UTF-8.
  int64_t value = 0;
  int count = 0;
  for (size_t i = 0; i < digits.size();) {
    const auto lead = static_cast<unsigned char>(digits[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < digits.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(digits[i + k]) & 0x3F);
    }
    i += length;
    const int digit = unicode_text::decimalDigitValue(c);
    if (digit < 0 || ++count > 18) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}
