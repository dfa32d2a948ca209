// The movie writer: the plan's movie file, its video track and media, the
// samples, the timecode track, then writing and closing; the checksum
// manifest beside it.
#pragma once

#include "translator/DpxProgressCallback.h"
#include "translator/SequencePlan.h"
#include "translator/TranslationOutcome.h"

// Writes the plan's movie, telling progress (when given) of each frame of a
// self-contained one and asking it whether to stop.
TranslationOutcome WriteMovie(const SequencePlan& plan, DpxProgressCallback* progress);

// Whether the file at the plan's movie path is one of the sequence's own
// frame files, under any spelling of its path.
bool MovieWouldReplaceFrame(const SequencePlan& plan);
