#include "translator/MovieWriter.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/FileSystem.h"
#include "platform/FixedMath.h"
#include "platform/Log.h"
#include "toolbox/SequenceCompleteness.h"
#include "translator/FrameChecksums.h"
#include "translator/FrameSamples.h"
#include "translator/TimecodeTrack.h"

namespace {

constexpr OSType kMovieCreator = FourCC("TVOD");
constexpr Fixed kNormalRate = 0x00010000;

// Whether the new movie takes the place of what is at its path, which
// depends on what it holds. Whole: it replaces the file at the path, unless
// asked to keep an existing movie (then one that appeared meanwhile is kept
// too), where only a movie of this system that says it is short is
// replaced. Stopped by the user: it takes the path where nothing was or
// where a short movie of this system is, never the place of a whole movie
// or of any other file. Short of frames (one unreadable): it is kept only
// where nothing was, so that a good movie is never replaced by a worse one.
MovieFileCommit commitFor(const SequencePlan& plan, int64_t added, TranslationOutcome& outcome, OSErr writeErr) {
  // A movie whose header could not be written is no movie.
  if (writeErr != noErr) return kMovieFileDrop;
  const bool whole = added == plan.frameCount();
  if (whole && !plan.keepExistingMovie) return kMovieFileReplace;
  if (!whole && !outcome.stoppedByRequest) return kMovieFileIfNothingThere;
  // Looked at now, just before the commit; the commit itself checks that the
  // file it replaces is the one that was there when this movie was begun.
  switch (LookAtFileAtMoviePath(plan.moviePath)) {
    case FileAtMoviePath::nothing:
      return kMovieFileIfNothingThere;
    case FileAtMoviePath::incompleteMovie:
      return kMovieFileReplace;
    case FileAtMoviePath::other:
      break;
  }
  if (whole) return kMovieFileIfNothingThere;
  SysLog("Stopped: movie file %s is left as it was (it is not a movie short of frames); the stopped movie of %d of "
         "%d frames is dropped\n",
         plan.moviePath.c_str(), static_cast<int>(added), static_cast<int>(plan.frameCount()));
  outcome.stoppedMovieDropped = true;
  return kMovieFileDrop;
}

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

  // The movie says in itself how many of the sequence's frames it holds.
  const int64_t added = media ? GetMediaSampleCount(media) : 0;
  outcome.framesInMovie = static_cast<int32_t>(added);
  SetMovieSequenceCompleteness(movie, SequenceCompleteness{plan.frameCount(), added});

  const OSErr writeErr = AddMovieToStorage(movie, dataHandler);
  if (writeErr != noErr) SysLog("Could not write movie %s! error %d\n", plan.moviePath.c_str(), writeErr);
  const MovieFileCommit how = commitFor(plan, added, outcome, writeErr);
  OSErr result = CloseMovieStorageCommitting(dataHandler, how, &outcome.movieFile);
  if (result != noErr) outcome.movieFile.problem = GetMoviesErrorText();
  if (result == noErr) result = writeErr;
  // Only a whole movie gives way to a file to be kept; a short one not
  // placed is a failure, reported as one.
  if (result == noErr && !outcome.movieFile.placed && plan.keepExistingMovie && added == plan.frameCount()) {
    result = kMovieKeptErr;
  }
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
  // A movie short of frames (stopped part way) is made again, whole; any
  // other file is kept, as asked.
  if (plan.keepExistingMovie && fs_services::fileExistsAtPath(plan.moviePath) &&
      LookAtFileAtMoviePath(plan.moviePath) != FileAtMoviePath::incompleteMovie) {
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
  // A movie that did not take its path leaves the manifest there as it is:
  // that one describes the file still at the path.
  if (checksums && checksums->finish(&outcome.manifestProblem) && outcome.movieFileCreated &&
      outcome.status == noErr && outcome.movieFile.placed) {
    outcome.manifestPath = WriteFrameManifest(plan, checksums->entries(), &outcome.manifestProblem);
  }
  return outcome;
}
