// Finding the frame sequences that paths name, as `seq2mov convert` does: a
// DPX or Cineon frame file names its own sequence, a folder the sequence of
// its first frame file in numeric order, and with `recursive` every sequence
// in the folder and in the folders below it, in path order.
#pragma once

#include <string>
#include <vector>

#include "seq2mov/Export.h"

namespace seq2mov {

struct NoSequence {
  std::string path;
  std::string reason;  // e.g. the reason its first frame-like file was refused

  // "PATH: no DPX or Cineon frame sequence found (REASON)", as the program says it.
  std::string message() const {
    return path + ": no DPX or Cineon frame sequence found" + (reason.empty() ? "" : " (" + reason + ")");
  }
};

// A path that can't be used, and why.
struct UnusablePath {
  std::string path;
  std::string reason;  // e.g. "file name too long" for a path beyond PATH_MAX
};

struct SequenceList {
  // One start frame per sequence, in the order found; each can be given to
  // convertSequence (or all of them at once to convertPaths).
  std::vector<std::string> startFrames;
  // The paths that gave no sequence, in the order given.
  std::vector<NoSequence> withoutSequence;
  // Frame files, and folders holding some, found below the paths at a depth
  // whose paths are longer than the system allows: they can't be converted.
  std::vector<UnusablePath> unusablePaths;
};

SEQ2MOV_API SequenceList findSequences(const std::vector<std::string>& paths, bool recursive = false);

}  // namespace seq2mov
