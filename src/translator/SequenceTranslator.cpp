/*
 * Plans one job, puts the plan through a fixed series of checks, and writes the movie only when
 * none of them refuses it. The first check that matches decides the status, and its refusal still
 * carries the plan's frame count and warnings.
 */
#include "translator/SequenceTranslator.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"

TranslationOutcome TranslateSequence(const SequenceJob& job, DpxProgressCallback* progress) {
  const std::optional<SequencePlan> plan = PlanSequence(job);
  // The default outcome reports kMovieNotWritten with no frames and no warnings.
  if (!plan) return TranslationOutcome{};

  TranslationOutcome refused;
  refused.framesFound = plan->frameCount();
  refused.warnings = plan->warnings;
  // Without a range in the request, an empty plan passes on to the checks below.
  if (plan->firstFrame >= plan->endFrame && job.request.asksFrameRange()) {
    SysLog("No frame of %s is numbered within the range asked for; no movie written\n", job.startFrame.c_str());
    refused.status = kNoFramesInRangeErr;
    return refused;
  }
  if (!plan->unreadableFrames.empty()) {
    for (const UnreadableFrame& frame : plan->unreadableFrames) {
      SysLog("Frame file %s can't be read as a frame of the sequence (%s); no movie written\n",
             fs_services::appendingPathComponent(plan->folder, frame.name).c_str(), frame.reason.c_str());
    }
    refused.status = kCantOpenFrameErr;
    refused.unreadableFrames = plan->unreadableFrames;
    return refused;
  }
  if (!plan->refusal.empty()) {
    SysLog("No movie of %s: %s\n", job.startFrame.c_str(), plan->refusal.c_str());
    refused.status = plan->refusalStatus;
    refused.refusal = plan->refusal;
    return refused;
  }
  if (job.request.strict && !plan->warnings.empty()) {
    SysLog("Sequence of %s has warnings and strict conversion was asked for; no movie written\n",
           job.startFrame.c_str());
    refused.status = kSequenceRefusedErr;
    return refused;
  }
  // The writer makes its own outcome from the plan; refused is dropped here.
  return WriteMovie(*plan, progress);
}
