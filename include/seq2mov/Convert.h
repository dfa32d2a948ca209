// Wrapping one frame sequence into a QuickTime movie, as `seq2mov convert`
// does for each of its sequences: the 10-bit RGB pixel words go into the
// movie unchanged, copied (self-contained) or referenced where they lie.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "seq2mov/Status.h"

namespace seq2mov {

enum class Codec { R10k, R10g };

// Per-frame checksums: MD5, or XXH3's 128-bit hash (much faster).
enum class Checksum { md5, xxh128 };

// The frame rate table, in its order.
enum class FrameRate {
  Fps14_985 = 0,
  Fps15 = 1,
  Fps23_976 = 2,
  Fps24 = 3,
  Fps25 = 4,
  Fps29_97DropFrame = 5,
  Fps29_97 = 6,
  Fps30 = 7,
  Fps50 = 8,
  Fps59_94 = 9,
  Fps60 = 10,
};

struct ConvertOptions {
  // The folder the movie goes into; none: beside the sequence.
  std::optional<std::string> outputDirectory;
  // The movie's name (without "_.mov"); none: the sequence name.
  std::optional<std::string> movieName;
  // The timecode track's source (reel) name; none: the sequence name.
  std::optional<std::string> reelName;
  Codec codec = Codec::R10k;
  FrameRate frameRate = FrameRate::Fps24;
  // true: a reference movie (the frames stay in their files); false: the
  // frames are copied into the movie.
  bool reference = false;
  int32_t colorRangeTag = 0;
  // The first and last frame numbers (the digits ending the file names) the
  // movie keeps; none: the sequence's first and last.
  std::optional<int64_t> inFrame;
  std::optional<int64_t> outFrame;
  // "HH:MM:SS:FF" (or "HH:MM:SS;FF" for drop-frame at 29.97 or 59.94) for the first
  // frame, in place of its own timecode or for frames without one.
  std::optional<std::string> startTimecode;
  // A file already at the movie's path is kept and nothing written.
  bool keepExistingMovie = false;
  // A sequence with warnings (see ConvertResult::warnings) gets no movie:
  // the status is then -5 and the warnings say why.
  bool strict = false;
  // Each frame's pixel-data checksum, taken as it goes into the movie and
  // written as a manifest beside it (MOVIE.md5 or MOVIE.xxh128; the format
  // is in the README); none: no manifest.
  std::optional<Checksum> checksums;
  // true: the movie and its manifest are flushed to the disk before they
  // take their names, so that a power cut leaves the old file or the whole
  // new one. false: only a file that replaces another is; a new one is
  // left to the kernel's writing (faster where the disk is slower than
  // copying; a power cut soon after may leave it incomplete).
  bool flushToDisk = true;
};

struct Progress {
  std::string startFrame;
  int32_t framesDone = 0;  // frames added so far
  int32_t frames = 0;      // of the sequence (or of its range)
  bool finished = false;   // the last report, once the movie is closed
};

// Called on the converting thread before each frame is added (a reference
// movie reports only its end) and once at the end. Answering false stops the
// conversion after the current frame: the movie is then finished, playable,
// with the frames added so far.
using ProgressCallback = std::function<bool(const Progress&)>;

struct ConvertResult {
  // ok when the movie holds every frame of the sequence, or was kept.
  Status status;
  std::string moviePath;      // empty when no movie was named
  int32_t framesFound = 0;    // frames of the sequence (or of its range)
  int32_t framesInMovie = 0;  // video samples found reading the movie back
  bool kept = false;          // keepExistingMovie found a movie and kept it
  bool stopped = false;       // the callback asked to stop
  // The manifest written beside the movie; empty when none was asked for or
  // it could not be written (the status then says why).
  std::string manifestPath;
  // What is wrong with the sequence, one line each, as `seq2mov convert`
  // logs them: frames missing from its numbering, numbered twice or named
  // unlike the start frame ("shot.: frames 1010-1011 missing"), a first
  // frame's timecode that can't be counted at the rate (no timecode track).
  // The movie holds the frames as found; the status stays ok unless strict.
  std::vector<std::string> warnings;
};

// startFrame: a frame file or a folder (see findSequences). Messages the
// conversion logs along the way (frames passed over and why) go to the log
// handler.
SEQ2MOV_API ConvertResult convertSequence(const std::string& startFrame, const ConvertOptions& options = {},
                              const ProgressCallback& progress = {});

// Where log lines go (one line each, without its newline); an empty handler
// restores standard error. Process-wide.
SEQ2MOV_API void setLogHandler(std::function<void(const std::string& line)> handler);

}  // namespace seq2mov
