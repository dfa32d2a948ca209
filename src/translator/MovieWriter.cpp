#include "translator/MovieWriter.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/FileSystem.h"
#include "platform/FixedMath.h"
#include "platform/Log.h"
#include "translator/FrameChecksums.h"
#include "translator/FrameSamples.h"
#include "translator/TimecodeTrack.h"

namespace {

constexpr OSType kMovieCreator = FourCC("TVOD");
constexpr Fixed kNormalRate = 0x00010000;

// Makes, fills and closes the movie file; answers the status of closing it
// (or of the failed creation).
OSErr writeMovieFile(const SequencePlan& plan, DpxProgressCallback* progress, FrameChecksums* checksums,
                TranslationOutcome& outcome) {
  if (MovieWouldReplaceFrame(plan)) {
    SysLog("Movie file %s would replace a frame of its own sequence; no movie written\n", plan.moviePath.c_str());
    return kMovieWouldReplaceFrameErr;
  }

  Handle dataRef = nullptr;
  OSType dataRefType = 0;
  OSErr err = NewDataReferenceFromFullPath(plan.moviePath, kQTNativeDefaultPathStyle, 0, &dataRef, &dataRefType);
  if (err != noErr) {
    SysLog("Could not create file for movie! (1) error %d\n", err);
    if (dataRef) DisposeHandle(dataRef);
    return err;
  }

  DataHandler dataHandler = nullptr;
  Movie movie = nullptr;
  const uint32_t createFlags =
      createMovieFileDeleteCurFile | (plan.flushOnlyToReplace ? createMovieFileFlushOnlyToReplace : 0u);
  err = CreateMovieStorage(dataRef, dataRefType, kMovieCreator, smCurrentScript, createFlags, &dataHandler, &movie);
  if (err != noErr) {
    SysLog("Could not create file for movie! (2) error %d\n", err);
    outcome.movieFile.problem = GetMoviesErrorText();
    DisposeHandle(dataRef);
    return err;
  }
  outcome.movieFileCreated = true;
  // Where the movie's bytes go while it is written: a temporary file beside
  // its path.
  std::string writePath = GetStorageFilePath(dataHandler);
  if (writePath.empty()) writePath = plan.moviePath;

  SetMovieTimeScale(movie, plan.timeScale);
  Track track = NewMovieTrack(movie, FixRatio(static_cast<int16_t>(plan.width), 1),
                              FixRatio(static_cast<int16_t>(plan.height), 1), 0);
  Media media = track ? NewTrackMedia(track, VideoMediaType, plan.timeScale, nullptr, 0) : nullptr;
  if (media) {
    // A loop that stopped early still leaves a movie of the frames it added.
    const SampleLoopEnd end = plan.referenceMovie
                                  ? AddReferenceSamples(plan, media, checksums)
                                  : AddSelfContainedSamples(plan, media, writePath, checksums, progress);
    outcome.stoppedByRequest = end.stoppedByRequest;
    outcome.frameLoopStop = end.frameLoopStop;
    InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), kNormalRate);
  } else {
    SysLog("Could not create video track for movie %s! error %d\n", plan.moviePath.c_str(), GetMoviesError());
  }

  AddTimecodeTrack(plan, movie);

  const OSErr writeErr = AddMovieToStorage(movie, dataHandler);
  if (writeErr != noErr) SysLog("Could not write movie %s! error %d\n", plan.moviePath.c_str(), writeErr);
  // The new movie was written beside its path; whether it takes the place
  // of what is there depends on what it holds. Whole, or stopped by the
  // user: it replaces the file at the path. Short of frames (one missing
  // or unreadable): it is kept only where nothing was, so that a good
  // movie is never replaced by a worse one.
  const int64_t added = media ? GetMediaSampleCount(media) : 0;
  outcome.framesInMovie = static_cast<int32_t>(added);
  MovieFileCommit how =
      added == plan.frameCount() || outcome.stoppedByRequest ? kMovieFileReplace : kMovieFileIfNothingThere;
  // Asked to keep an existing movie: one that appeared while this one was
  // written is kept too.
  if (plan.keepExistingMovie) how = kMovieFileIfNothingThere;
  // A movie whose header could not be written is no movie.
  if (writeErr != noErr) how = kMovieFileDrop;
  OSErr result = CloseMovieStorageCommitting(dataHandler, how, &outcome.movieFile);
  if (result != noErr) outcome.movieFile.problem = GetMoviesErrorText();
  if (result == noErr) result = writeErr;
  if (result == noErr && !outcome.movieFile.placed && plan.keepExistingMovie) result = kMovieKeptErr;
  DisposeMovie(movie);
  DisposeHandle(dataRef);
  return result;
}

}  // namespace

bool MovieWouldReplaceFrame(const SequencePlan& plan) {
  // Nothing there: nothing to replace. Otherwise the file at the path may be
  // a frame under any spelling of its path (links included), so compare files.
  struct stat movie {};
  if (::stat(plan.moviePath.c_str(), &movie) != 0) return false;
  // The device and inode of every frame as discovery opened it: no stat per
  // frame, unless one of them is not known.
  std::vector<std::pair<uint64_t, uint64_t>> frameFileIds;
  frameFileIds.reserve(plan.frames.size());
  for (const SequenceFrame& frame : plan.frames) {
    if (!frame.facts) break;
    frameFileIds.emplace_back(frame.facts->stamp.device, frame.facts->stamp.inode);
  }
  if (frameFileIds.size() == plan.frames.size()) {
    const std::pair<uint64_t, uint64_t> id(movie.st_dev, movie.st_ino);
    return std::find(frameFileIds.begin(), frameFileIds.end(), id) != frameFileIds.end();
  }
  std::string framePath;
  for (const SequenceFrame& frame : plan.frames) {
    framePath = fs_services::appendingPathComponent(plan.folder, frame.name);
    if (fs_services::sameFile(framePath, plan.moviePath)) return true;
  }
  return false;
}

TranslationOutcome WriteMovie(const SequencePlan& plan, DpxProgressCallback* progress) {
  TranslationOutcome outcome;
  outcome.moviePath = plan.moviePath;
  outcome.framesFound = plan.frameCount();
  outcome.warnings = plan.warnings;
  if (plan.keepExistingMovie && fs_services::fileExistsAtPath(plan.moviePath)) {
    outcome.status = kMovieKeptErr;
    return outcome;
  }
  std::optional<FrameChecksums> checksums;
  if (plan.checksums) checksums.emplace(*plan.checksums);
  outcome.status = writeMovieFile(plan, progress, checksums ? &*checksums : nullptr, outcome);
  // A movie refused because it would overwrite one of its own frames names
  // no movie: the caller must not take the frame for the movie.
  if (outcome.status == kMovieWouldReplaceFrameErr) outcome.moviePath.reset();
  // A manifest only for a movie written now and whole as a file: its lines
  // are the samples the movie holds, in order.
  if (checksums && checksums->finish(&outcome.manifestProblem) && outcome.movieFileCreated &&
      outcome.status == noErr) {
    outcome.manifestPath = WriteFrameManifest(plan, checksums->entries(), &outcome.manifestProblem);
  }
  return outcome;
}
