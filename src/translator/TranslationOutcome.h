// What became of one translation: the status, the movie, the frames, the
// manifest and the movie file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "toolbox/Toolbox.h"
#include "translator/SequenceDiscovery.h"

struct TranslationOutcome {
  // Writing the movie's status, or kMovieNotWritten when the job ended
  // before it wrote a movie (kMovieKeptErr, kNoFramesInRangeErr,
  // kSequenceRefusedErr, kNoHeaderRateErr, kMovieWouldReplaceFrameErr,
  // kCantOpenFrameErr with unreadableFrames name why). Callers use
  // it to tell a movie written now from a file left at the path earlier.
  OSErr status = kMovieNotWritten;
  // The movie's path; none when the job ended before it named its movie, or
  // when the movie was refused because its path names one of the sequence's
  // frames (the caller must not take the frame for the movie).
  std::optional<std::string> moviePath;
  // The frames the plan keeps, and the video samples the writer added.
  int32_t framesFound = 0;
  int32_t framesInMovie = 0;
  // The job created its movie file (what it holds is then this job's movie,
  // complete or not, even when writing it failed part way).
  bool movieFileCreated = false;
  // The frame loop ended because the user asked it to stop.
  bool stoppedByRequest = false;
  // Stopped, the movie found a file at its path that it may not replace (a
  // whole movie, a file not a movie of this system's): it was dropped, and
  // the file there is as it was.
  bool stoppedMovieDropped = false;
  // Files named as frames of the sequence that can't be read as frames
  // (status kCantOpenFrameErr, no movie made).
  std::vector<UnreadableFrame> unreadableFrames;
  // Why the frame loop ended before its last frame, naming the frame
  // ("shot.0003.dpx is 4x2, not 8x4 like the sequence's first frame");
  // empty when it did not, or when writing the movie failed (movieFile says
  // why then).
  std::string frameLoopStop;
  // The checksum manifest written beside the movie, or why there is none.
  std::optional<std::string> manifestPath;
  std::string manifestProblem;
  // What became of the new movie file: whether it took its path's place
  // (and its identity then), or why not.
  MovieFileOutcome movieFile;
  // Why no movie was made, in words, when the status alone does not say it
  // (kNoHeaderRateErr; paramErr for an exact rate no movie can have;
  // kReferenceRefusedErr); empty otherwise.
  std::string refusal;
  // The sequence's warnings, one line each.
  std::vector<std::string> warnings;
};
