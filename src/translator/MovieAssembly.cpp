// Movie assembly and storage: the movie file, its video track and media,
// the samples, the timecode track, then writing and closing.
#include <sys/stat.h>

#include <algorithm>

#include "platform/FileSystem.h"
#include "platform/FixedMath.h"
#include "platform/Log.h"
#include "translator/SequenceTranslator.h"

namespace {

constexpr OSType kMovieCreator = FourCC("TVOD");
constexpr Fixed kNormalRate = 0x00010000;

}  // namespace

bool SequenceTranslator::movieWouldReplaceFrame() const {
  if (!m_saveName || !m_fileList || !m_directoryPath) return false;
  // Nothing there: nothing to replace. Otherwise the file at the path may be
  // a frame under any spelling of its path (links included), so compare files.
  struct stat movie {};
  if (::stat(m_saveName->c_str(), &movie) != 0) return false;
  if (m_frameFileIds.size() == m_fileList->size()) {
    return std::binary_search(m_frameFileIds.begin(), m_frameFileIds.end(),
                              std::pair<uint64_t, uint64_t>(movie.st_dev, movie.st_ino));
  }
  std::string framePath;
  for (const std::string& name : *m_fileList) {
    framePath = fs_services::appendingPathComponent(*m_directoryPath, name);
    if (fs_services::sameFile(framePath, *m_saveName)) return true;
  }
  return false;
}

OSErr SequenceTranslator::saveMovie() {
  m_totalFrames = m_outFrame - m_inFrame;

  if (movieWouldReplaceFrame()) {
    SysLog("Movie file %s would replace a frame of its own sequence; no movie written\n", m_saveName->c_str());
    return kMovieWouldReplaceFrameErr;
  }

  Handle dataRef = nullptr;
  OSType dataRefType = 0;
  OSErr err = m_saveName ? NewDataReferenceFromFullPath(*m_saveName, kQTNativeDefaultPathStyle, 0,
                                                                  &dataRef, &dataRefType)
                         : static_cast<OSErr>(paramErr);
  if (err != noErr) {
    SysLog("Could not create file for movie! (1) error %d\n", err);
    if (dataRef) DisposeHandle(dataRef);
    return err;
  }

  DataHandler dataHandler = nullptr;
  Movie movie = nullptr;
  const uint32_t createFlags =
      createMovieFileDeleteCurFile | (m_request.flushOnlyToReplace ? createMovieFileFlushOnlyToReplace : 0u);
  err = CreateMovieStorage(dataRef, dataRefType, kMovieCreator, smCurrentScript, createFlags, &dataHandler, &movie);
  if (err != noErr) {
    SysLog("Could not create file for movie! (2) error %d\n", err);
    m_movieFile.problem = GetMoviesErrorText();
    DisposeHandle(dataRef);
    return err;
  }
  m_movieFileCreated = true;
  m_movieWritePath = GetStorageFilePath(dataHandler);

  SetMovieTimeScale(movie, m_movieTimescale);
  Track track = NewMovieTrack(movie, FixRatio(static_cast<int16_t>(m_frameWidth), 1),
                              FixRatio(static_cast<int16_t>(m_frameHeight), 1), 0);
  Media media = track ? NewTrackMedia(track, VideoMediaType, m_movieTimescale, nullptr, 0) : nullptr;
  if (media) {
    // A loop that stopped early still leaves a movie of the frames it added.
    if (m_bMakeReferenceMovie) {
      addVideoReferencesToMedia(media);
    } else {
      addVideoFramesToMedia(media);
    }
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), kNormalRate);
  } else {
    SysLog("Could not create video track for movie %s! error %d\n", m_saveName->c_str(), GetMoviesError());
  }

  addTimecodeTrackToMovie(movie);

  const OSErr writeErr = AddMovieToStorage(movie, dataHandler);
  if (writeErr != noErr) SysLog("Could not write movie %s! error %d\n", m_saveName->c_str(), writeErr);
  // The new movie was written beside its path; whether it takes the place
  // of what is there depends on what it holds. Whole, or stopped by the
  // user: it replaces the file at the path. Short of frames (one missing
  // or unreadable): it is kept only where nothing was, so that a good
  // movie is never replaced by a worse one.
  const int64_t added = media ? GetMediaSampleCount(media) : 0;
  MovieFileCommit how = added == m_totalFrames || m_stoppedByRequest ? kMovieFileReplace : kMovieFileIfNothingThere;
  // Asked to keep an existing movie: one that appeared while this one was
  // written is kept too.
  if (m_request.keepExistingMovie) how = kMovieFileIfNothingThere;
  // A movie whose header could not be written is no movie.
  if (writeErr != noErr) how = kMovieFileDrop;
  OSErr result = CloseMovieStorageCommitting(dataHandler, how, &m_movieFile);
  if (result != noErr) m_movieFile.problem = GetMoviesErrorText();
  if (result == noErr) result = writeErr;
  if (result == noErr && !m_movieFile.placed && m_request.keepExistingMovie) result = kMovieKeptErr;
  DisposeMovie(movie);
  DisposeHandle(dataRef);
  return result;
}
