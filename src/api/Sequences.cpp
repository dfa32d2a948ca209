/*
 * Makes the given paths absolute, runs the sequence search over them and reshapes its result into
 * the public list of start frames, inputs without a sequence and unusable paths.
 */
#include "seq2mov/Sequences.h"

#include "action/SequenceSearch.h"
#include "platform/FileSystem.h"

namespace seq2mov {

SequenceList findSequences(const std::vector<std::string>& paths, bool recursive) {
  std::vector<std::string> absolute;
  absolute.reserve(paths.size());
  for (const std::string& p : paths) absolute.push_back(fs_services::absolutePath(p));
  SequenceSearchResult found = FindSequenceStartFrames(absolute, recursive);
  SequenceList list;
  list.startFrames = std::move(found.startFrames);
  // Reasons are matched to inputs by index; an input beyond the last reason gets an empty one.
  for (size_t i = 0; i < found.inputsWithoutSequence.size(); ++i) {
    list.withoutSequence.push_back(
        {found.inputsWithoutSequence[i], i < found.whyNoSequence.size() ? found.whyNoSequence[i] : ""});
  }
  for (UnreadablePath& p : found.pathsTooLong) list.unusablePaths.push_back({std::move(p.path), std::move(p.reason)});
  return list;
}

}  // namespace seq2mov
