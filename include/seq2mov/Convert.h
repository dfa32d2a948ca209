// Wrapping frame sequences into QuickTime movies, as `seq2mov convert`
// does: the 10-bit RGB pixel words go into each movie unchanged, copied
// (self-contained) or referenced where they lie.
//
// Threads: two calls of convertPaths or convertSequence may run at once on
// two threads, each with its own callbacks; each call's callbacks are called
// for it alone. setLogHandler is process-wide.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "seq2mov/ConvertOptions.h"
#include "seq2mov/Export.h"
#include "seq2mov/Progress.h"
#include "seq2mov/Sequences.h"
#include "seq2mov/Status.h"

namespace seq2mov {

// What became of one sequence.
struct ConvertResult {
  // ok when the movie holds every frame of the sequence (and its manifest
  // was written, when one was asked for), or was kept. The message says
  // what became of it otherwise ("/movies/shot_.mov: holds 8 of 10 frames
  // (...) (the sequence of /scans/r1/shot.0001.dpx)": it names the start
  // frame, when the rest does not), and for a kept movie that it was kept.
  Status status;
  std::string startFrame;
  std::string moviePath;      // empty when no movie was named
  int32_t framesFound = 0;    // frames of the sequence (or of its range)
  int32_t framesInMovie = 0;  // video samples found reading the movie back
  bool kept = false;          // keepExistingMovie found a movie and kept it
  bool stopped = false;       // a stop had been asked for when the sequence ended
  // The movie is one to hand on: whole, or finished with the frames added
  // before a stop (the status then says "stopped with N of M frames").
  bool listed = false;
  // The manifest written beside the movie; empty when none was asked for or
  // it could not be written (the status then says why).
  std::string manifestPath;
  // What is wrong with the sequence, one line each, as `seq2mov convert`
  // logs them, each naming the sequence by its start frame's path: frames
  // missing from its numbering, numbered twice or named unlike the start
  // frame ("/scans/r1/shot.1008.dpx: frames 1010-1011 missing"), a first
  // frame's timecode that can't be counted at the rate (no timecode track),
  // or one that drop-frame counting skips (the label the track takes).
  // The movie holds the frames as found; the status stays ok unless strict.
  std::vector<std::string> warnings;
  // Manifests of an earlier run beside a movie this call replaced: they
  // describe the movie that is gone, and no longer match.
  std::vector<std::string> staleManifests;
};

struct ConvertCallbacks {
  // Each sequence's frames, on the thread converting it.
  ProgressCallback progress;
  // The call as a whole: sequences started, running and done.
  RunProgressCallback runProgress;
  // The lines this call logs (one each, without its newline: frames passed
  // over and why, files that could not be written), from whichever thread
  // works for it; none: they go to the process-wide handler.
  std::function<void(const std::string& line)> log;
  // Each sequence's outcome as soon as its movie is finished, before the
  // next starts (with several jobs: in the order they end).
  std::function<void(const ConvertResult&)> sequenceFinished;
  // Not owned; the call stops when it is triggered (see StopRequest).
  const StopRequest* stop = nullptr;
  // The callbacks are called one at a time, whichever thread calls them.
};

struct ConversionReport {
  // Not ok when validate refused the options: nothing was done then.
  Status status;
  // One per sequence started, in the order of the paths.
  std::vector<ConvertResult> sequences;
  // Paths that gave no sequence, with why; each is a failure of the call.
  std::vector<NoSequence> withoutSequence;
  // Paths that could not be made full paths, and frames found whose paths
  // are longer than the system allows, with why.
  std::vector<UnusablePath> unusablePaths;
  // Sequences found but never started because of a stop.
  int32_t sequencesNotStarted = 0;
  bool stopped = false;

  // Every path gave a sequence and every sequence's status is ok.
  bool ok() const {
    if (!status || !withoutSequence.empty() || !unusablePaths.empty()) return false;
    for (const ConvertResult& r : sequences) {
      if (!r.status) return false;
    }
    return true;
  }
};

// paths: frame files and folders (see findSequences; with
// options.searchSubfolders, every sequence below a folder). Each sequence
// becomes one movie, named and placed as the options say. Two sequences of
// one call never share a movie: a later one whose movie path an earlier
// sequence of the call already has is not converted, and its status says so.
// No movie or manifest replaces a file that is one of the call's inputs (a
// path given, or a start frame found), known by its device and inode, so
// under any spelling or hard link: that sequence is not converted instead.
// An empty path is unusable ("empty path"), never the working folder.
SEQ2MOV_API ConversionReport convertPaths(const std::vector<std::string>& paths, const ConvertOptions& options = {},
                                          const ConvertCallbacks& callbacks = {});

// The next path of a list that arrives while a conversion runs (a pipe, a
// queue, a scheduler's feed): sets path and answers true, or answers false
// when the list has ended. It may block until a path arrives. The call asks
// for a path only when a job is free for its sequences, one call at a time
// (from whichever of its threads is free), and never after a stop.
using PathSource = std::function<bool(std::string& path)>;

// convertPaths on paths taken as they arrive: each path's sequences start
// as soon as a job is free, before the list ends, and the list is never
// held whole (a list of any length is read in bounded memory; what grows is
// the report, one entry per sequence or unusable path). Everything else is
// as for a list given whole: one call's sequences never share a movie,
// options.jobs sequences convert at a time, and the report keeps the input's
// order. The sequence counts reported (Progress::sequences,
// RunProgress::sequences) are of the sequences found so far. An empty path
// is unusable ("empty path"), never the working folder. The check that no
// movie replaces an input (see convertPaths) knows the paths taken so far.
SEQ2MOV_API ConversionReport convertPaths(const PathSource& nextPath, const ConvertOptions& options = {},
                                          const ConvertCallbacks& callbacks = {});

// One sequence: startFrame is a frame file or a folder (its first
// sequence; searchSubfolders is not used). A path without a sequence is a
// status -43 naming why.
SEQ2MOV_API ConvertResult convertSequence(const std::string& startFrame, const ConvertOptions& options = {},
                                          const ProgressCallback& progress = {});

// Where log lines of calls without a log callback go (one line each,
// without its newline); an empty handler restores standard error.
// Process-wide.
SEQ2MOV_API void setLogHandler(std::function<void(const std::string& line)> handler);

// Removes the temporary files of every movie and manifest not yet finished,
// so that the files at their paths stay as they were: for a program about
// to end at once (a second Ctrl-C). Async-signal-safe: a signal handler may
// call it. A conversion still running afterwards fails.
SEQ2MOV_API void discardUnfinishedOutputs() noexcept;

}  // namespace seq2mov
