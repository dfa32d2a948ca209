// Verification: proving a movie still holds its frames. Every video sample
// is read (from the movie's own file, or through its data references from
// the frame files it names) and checked against one of
//   - a checksum manifest (the one convert --checksums wrote beside it, or
//     another given),
//   - the frame files of a folder (byte for byte), or
//   - for a reference movie without either, the files it names: each must
//     be there and still hold, as a frame file, the very bytes the sample
//     reads.
// Problems are reported per frame, by frame number.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Digest.h"

namespace fixity {

enum class VerifyBasis { manifest, frames, references };
const char* verifyBasisName(VerifyBasis basis);

struct FrameProblem {
  int64_t frame = 0;     // the frame number (see FrameManifest.h)
  std::string fileName;  // the frame file's name, when known
  std::string problem;   // "checksum differs", "frame file missing", ...
  int64_t sample = 0;    // the movie's sample, from 1; 0 for a frame not in the movie
};

struct VerifyRequest {
  std::string moviePath;
  std::optional<std::string> manifestPath;  // none: the one beside the movie, if any
  std::optional<std::string> framesFolder;
  // Called after each sample with the count done and the total.
  std::function<void(int64_t done, int64_t total)> progress;
};

struct VerifyReport {
  std::string moviePath;
  VerifyBasis basis = VerifyBasis::manifest;
  std::optional<std::string> manifestPath;
  std::optional<std::string> framesFolder;
  std::optional<DigestAlgorithm> algorithm;
  bool isReference = false;
  int64_t samples = 0;   // video samples in the movie
  int64_t frames = 0;    // frames checked: samples, and frames expected but not in the movie
  int64_t verified = 0;  // frames that matched
  std::vector<FrameProblem> problems;
  // The manifest was last written before the movie was: it may describe a
  // movie this one replaced (convert without --checksums leaves the old
  // manifest), so a mismatch need not be damage.
  bool manifestOlderThanMovie = false;
  // Why nothing could be verified (the movie or manifest unreadable, nothing
  // to verify against); empty when the frames were checked.
  std::string failure;

  // The frames of the sequence the movie was made from, and whether the
  // movie holds them all, as the movie records it (else its manifest); none
  // when neither says.
  std::optional<int64_t> sequenceFrames;
  std::optional<bool> complete;

  bool allMatch() const {
    return failure.empty() && problems.empty() && frames > 0 && verified == frames && complete.value_or(true);
  }
};

VerifyReport VerifyMovie(const VerifyRequest& request);

}  // namespace fixity
