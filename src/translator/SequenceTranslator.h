// The sequence translator: turns one frame sequence (DPX or Cineon frames
// sharing a name prefix in one folder) into one QuickTime movie, with the
// frames copied into the movie or referenced where they lie, a 10-bit RGB
// sample description and a timecode track. A pipeline of values:
//
//   SequenceJob -> PlanSequence (identification, discovery) -> SequencePlan
//               -> WriteMovie -> TranslationOutcome
//
// Nothing is kept between jobs, so any number may run at once on as many
// threads.
#pragma once

#include "translator/DpxProgressCallback.h"
#include "translator/FrameIdentification.h"
#include "translator/MovieWriter.h"
#include "translator/SequenceJob.h"
#include "translator/SequencePlan.h"
#include "translator/SequencePlanning.h"
#include "translator/TimecodeText.h"
#include "translator/TranslationOutcome.h"

// One job: its plan, then its movie unless the plan gets none (a start frame
// that is no frame file, a range that keeps no frame, warnings in a strict
// job). progress (when given) hears of each frame and is asked whether to
// stop.
TranslationOutcome TranslateSequence(const SequenceJob& job, DpxProgressCallback* progress);
