// The two ways the plan's frames become the video media's samples: copied
// into the movie (self-contained) or referenced where they lie.
#pragma once

#include <string>

#include "toolbox/Toolbox.h"
#include "translator/DpxProgressCallback.h"
#include "translator/FrameChecksums.h"
#include "translator/SequencePlan.h"

// How a sample loop ended.
struct SampleLoopEnd {
  // The loop's own status (the self-contained loop answers that of ending
  // its media edits).
  OSErr status = noErr;
  // The user asked it to stop.
  bool stoppedByRequest = false;
  // Why it ended before the plan's last frame, naming the frame
  // ("shot.0003.dpx is 4x2, not 8x4 like the sequence's first frame");
  // empty when it did not.
  std::string frameLoopStop;
};

// Copies every kept frame's pixel data into the media, reporting each frame
// to progress before it is added and asking it after whether to stop.
// movieFile is where the movie's bytes go (asked whether frame blocks can be
// shared); checksums, when given, take each sample's checksum.
SampleLoopEnd AddSelfContainedSamples(const SequencePlan& plan, Media media, const std::string& movieFile,
                                      FrameChecksums* checksums, DpxProgressCallback* progress);
// One data reference and one sample per kept frame file, pointing at the
// pixel data inside it.
SampleLoopEnd AddReferenceSamples(const SequencePlan& plan, Media media, FrameChecksums* checksums);
