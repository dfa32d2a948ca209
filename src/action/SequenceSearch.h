// Finding the frame sequences that input paths name: a frame file names its
// own sequence, a folder the sequence of its first frame file in numeric
// order, and a folder searched with its subfolders every sequence in it and
// below it, in path order.
#pragma once

#include <atomic>
#include <string>
#include <vector>

// A path that holds frames no call can read by it, and why.
struct UnreadablePath {
  std::string path;
  std::string reason;
};

struct SequenceSearchResult {
  // One start frame per sequence, in the order found.
  std::vector<std::string> startFrames;
  // Input paths that gave no sequence, in input order, and beside each why
  // (for example the reason its first frame-like file was refused).
  std::vector<std::string> inputsWithoutSequence;
  std::vector<std::string> whyNoSequence;
  // Frame files, and folders holding some, whose paths are longer than the
  // system allows (PATH_MAX): found through the folders above them, but
  // every call that takes a path refuses theirs, so they are not converted.
  std::vector<UnreadablePath> pathsTooLong;
};

// Uses the translator's frame identification; stops between inputs once
// stopRequested is set (when given).
SequenceSearchResult FindSequenceStartFrames(const std::vector<std::string>& paths, bool searchSubfolders,
                                             const std::atomic<bool>* stopRequested = nullptr);
