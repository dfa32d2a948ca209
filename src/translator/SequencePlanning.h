// Planning: from what a job asks and what discovery finds, the plan of its
// movie.
#pragma once

#include <optional>

#include "translator/SequenceJob.h"
#include "translator/SequencePlan.h"

// The plan of the job's movie; none when the start frame is missing or no
// usable frame file (identification logged why). The movie starts with the
// sequence's first frame (or the range's), whichever frame named the
// sequence, so its timecode, frame size and byte order are that frame's.
std::optional<SequencePlan> PlanSequence(const SequenceJob& job);
