// Sequence integrity: what a sequence's frame names say about frames that
// are missing, numbered twice, or named unlike the start frame. The frames
// still join by the name prefix alone; these are reported, and a caller that
// asks for it refuses the sequence.
#pragma once

#include <span>
#include <string>
#include <vector>

// The problems of a sequence whose frames are names (in frame order) sharing
// prefix, started from startName: each one short clause ("frames 1010-1011
// missing", "frame 1 numbered twice (f01.dpx, f1.dpx)", "shot.0002.dpx.bak
// differs from the start frame's name"). A frame's number is the run of
// decimal digits right after the prefix; what follows it must be what
// follows the start frame's digits (its extension). Empty when none.
std::vector<std::string> SequenceIntegrityProblems(std::span<const std::string> names, const std::string& prefix,
                                                   const std::string& startName);

// The one warning line of a sequence's problems: "shot.: frames 1010-1011
// missing; ...", named by the prefix (or the start frame's name when the
// prefix is empty).
std::string SequenceIntegrityLine(const std::vector<std::string>& problems, const std::string& prefix,
                                  const std::string& startName);

// Whether name carries the sequence's name as a frame of it: the prefix, a
// frame number (decimal digits), then what follows the start frame's digits
// (its extension). Such a file is meant as a frame of the sequence, and one
// that can't be read as one is damaged material, not a stray.
bool CarriesSequenceName(const std::string& name, const std::string& prefix, const std::string& startName);
