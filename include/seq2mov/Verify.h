// Proving a movie still holds its frames, as `seq2mov verify` does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seq2mov/Status.h"

namespace seq2mov {

struct VerifyOptions {
  // The checksum manifest to check against; none: the one beside the movie
  // (MOVIE.md5 or MOVIE.xxh128), if any.
  std::optional<std::string> manifest;
  // A folder whose frame files the samples are compared with, byte for byte.
  std::optional<std::string> framesFolder;
};

struct FrameProblem {
  int64_t frame = 0;   // the frame number (the digits ending its file name)
  int64_t sample = 0;  // the movie's sample, from 1; 0 for a frame not in the movie
  std::string file;    // the frame file's name, when known
  std::string problem; // "checksum differs", "frame file missing", ...
};

struct VerifyResult {
  // "manifest", "frames" or "references" (a reference movie's own files).
  std::string basis;
  std::string manifest;  // the manifest used, empty for none
  int64_t samples = 0;   // video samples read
  int64_t frames = 0;    // frames checked
  int64_t verified = 0;  // frames that matched
  std::vector<FrameProblem> problems;
  // The manifest was last written before the movie: it may describe a movie
  // this one replaced, so a mismatch need not be damage.
  bool manifestOlderThanMovie = false;
};

// Reads every video sample of the movie at path (through its data
// references for a reference movie) and checks it against the frames
// folder, else the manifest, else (a reference movie) the files it names.
// ok only when every frame matched; otherwise the status says how many did,
// or why nothing could be checked.
SEQ2MOV_API Status verifyMovie(const std::string& path, const VerifyOptions& options, VerifyResult& result);

}  // namespace seq2mov
