// The timecode track: one disabled 'tmcd' track whose single sample starts
// at the movie's first frame's SMPTE timecode and spans the movie, with the
// source (reel) name in its sample description.
#pragma once

#include <optional>
#include <string>

#include "toolbox/Toolbox.h"
#include "translator/SequencePlan.h"

// Why the plan's start timecode can't start a timecode track at its rate
// (a digit that is no decimal one; hours, minutes, seconds or frames out of
// range), for the sequence's warnings; none when it can, or when there is no
// timecode.
std::optional<std::string> StartTimecodeProblem(const SequencePlan& plan);

// Adds the track to the movie when the plan has a start timecode that can
// be counted (else logs why there is none).
OSErr AddTimecodeTrack(const SequencePlan& plan, Movie movie);
