// What one translation is asked: the sequence, the movie's name, place and
// format, and what a caller may ask beyond them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Digest.h"
#include "platform/Types.h"
#include "translator/MovieRate.h"

// What a caller may ask of a job beyond the sequence and the movie's format;
// the defaults ask nothing, and the job then behaves as it always has.
struct JobRequest {
  // Frame numbers (the digits that end a frame file's name, before its
  // extension) the movie keeps, both included.
  std::optional<int64_t> firstFrameNumber;
  std::optional<int64_t> lastFrameNumber;
  // A DPX timecode word (BCD, hours in the top byte) for the movie's first
  // frame, in place of what the frame holds or for frames that hold none.
  std::optional<uint32_t> startTimecode;
  // The timecode counts drop-frame whatever the frame rate row says.
  bool dropFrameTimecode = false;
  // A file already at the movie's path is kept as it is and no movie written.
  bool keepExistingMovie = false;
  // The reel name was given by name: a movie that gets no timecode track to
  // carry it says so.
  bool reelNamed = false;
  // A sequence with warnings (frames missing, numbered twice or named unlike
  // the start frame; a timecode that can't be counted) gets no movie
  // (kSequenceRefusedErr) instead of a movie with them.
  bool strict = false;
  // The movie (and its manifest) waits for the disk before taking its name
  // only when it replaces a file: faster, but a power cut soon after may
  // leave a new movie incomplete. For pipelines that flush the batch
  // themselves.
  bool flushOnlyToReplace = false;

  bool asksFrameRange() const { return firstFrameNumber.has_value() || lastFrameNumber.has_value(); }
};

struct SequenceJob {
  // The full path of any frame of the sequence.
  std::string startFrame;
  // The movie's name (its extension is replaced), and its folder (none: the
  // start frame's folder).
  std::string movieName;
  std::optional<std::string> outputFolder;
  // The movie refers to the frame files instead of holding their pixels.
  bool referenceMovie = false;
  OSType codec = FourCC("R10k");
  // A row of the frame rate table (FrameRateTable.h); others take the first.
  int32_t frameRateIndex = 0;
  // In place of the row: an exact rate (one RateFractionRefusal lets pass).
  std::optional<RateFraction> exactRate;
  // In place of both: the rate the movie's first frame's header gives; a
  // header that gives none usable gets no movie (kNoHeaderRateErr).
  bool rateFromHeader = false;
  // The source (reel) name the timecode track carries.
  std::optional<std::string> sourceName;
  // Stored unchanged in the sample description's colour-range extension.
  int32_t colorRange = 0;
  JobRequest request;
  // Each frame's checksum, in a manifest beside the movie (none: no manifest).
  std::optional<fixity::DigestAlgorithm> checksums;
};

// The path a job names its movie with: the movie name without its
// extension, "_.mov", in outputFolder or else beside the start frame.
std::string MoviePathFor(const std::string& startFrame, const std::string& movieName,
                         const std::optional<std::string>& outputFolder);
