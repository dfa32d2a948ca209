// Finding the frame sequences that input paths name: a frame file names its
// own sequence, a folder the sequence of its first frame file in numeric
// order, and a folder searched with its subfolders every sequence in it and
// below it, in path order.
#pragma once

#include <atomic>
#include <string>
#include <vector>

struct SequenceSearchResult {
  // One start frame per sequence, in the order found.
  std::vector<std::string> startFrames;
  // Input paths that gave no sequence, in input order, and beside each why
  // (for example the reason its first frame-like file was refused).
  std::vector<std::string> inputsWithoutSequence;
  std::vector<std::string> whyNoSequence;
};

// Uses the translator's frame identification; stops between inputs once
// stopRequested is set (when given).
SequenceSearchResult FindSequenceStartFrames(const std::vector<std::string>& paths, bool searchSubfolders,
                                             const std::atomic<bool>* stopRequested = nullptr);
