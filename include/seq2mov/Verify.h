// Proving a movie still holds its frames, as `seq2mov verify` does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "seq2mov/Export.h"
#include "seq2mov/Status.h"

namespace seq2mov {

struct VerifyOptions {
  // The checksum manifest to check against; none: the one beside the movie
  // (MOVIE.md5 or MOVIE.xxh128), if any, unless framesFolder is given. Its
  // lines pair with the samples by frame number: a line missing, doubled or
  // added is one problem, not a mismatch of every frame after it.
  std::optional<std::string> manifest;
  // A folder whose frame files the samples are compared with, byte for byte.
  std::optional<std::string> framesFolder;
  // Called after each sample is checked, with the count done and the total.
  std::function<void(int64_t done, int64_t total)> progress;
};

struct FrameProblem {
  int64_t frame = 0;   // the frame number (the digits ending its file name)
  int64_t sample = 0;  // the movie's sample, from 1; 0 for a frame not in the movie or a doubled manifest line
  std::string file;    // the frame file's name, when known
  std::string problem; // "checksum differs", "frame file missing", ...
};

struct VerifyResult {
  std::string movie;  // the movie's absolute path
  // "manifest", "frames" or "references" (a reference movie's own files).
  std::string basis;
  std::optional<std::string> manifest;      // the manifest read, if any
  std::optional<std::string> framesFolder;  // the folder compared with, if any
  std::optional<std::string> checksum;      // the manifest's checksum kind: "md5", "xxh128"
  bool isReference = false;  // the movie's video refers to frame files
  int64_t samples = 0;       // video samples in the movie
  int64_t frames = 0;        // frames checked: samples, and frames expected but not in the movie
  int64_t verified = 0;      // frames that matched
  std::vector<FrameProblem> problems;
  // Why nothing could be verified (the movie or manifest unreadable,
  // nothing to verify against); empty when the frames were checked.
  std::string failure;
  // The frames of the sequence the movie was made from, and whether the
  // movie holds them all, as the movie records it (else its manifest): a
  // movie stopped part way is not complete even when every frame it holds
  // matches. None when neither says (a movie made elsewhere).
  std::optional<int64_t> sequenceFrameCount;
  std::optional<bool> complete;
  // Every frame was checked and matched, and the movie is not known to be
  // short of its sequence's frames.
  bool allMatch = false;
  // The manifest read was last written before the movie: it may describe a
  // movie this one replaced, so a mismatch need not be damage.
  bool manifestOlderThanMovie = false;
};

// What the frames checked came to, in one line: "60 frames verified", "58
// of 60 frames verified", "... (against the frame files the movie names; no
// checksums recorded)", for a movie short of its sequence's frames "...;
// the movie holds 124 of the sequence's 400 frames (it was stopped part
// way)", and, checked against an older manifest, a note that it may
// describe a movie this one replaced. Empty when nothing was checked
// (failure says why).
SEQ2MOV_API std::string verifySummary(const VerifyResult& result);

// Reads every video sample of the movie at path (through its data
// references for a reference movie) and checks it against the frames
// folder, else the manifest, else (a reference movie) the files it names.
// ok only when every frame matched; otherwise the status says "PATH:
// SUMMARY", or why nothing could be checked (result.failure).
SEQ2MOV_API Status verifyMovie(const std::string& path, const VerifyOptions& options, VerifyResult& result);

}  // namespace seq2mov
