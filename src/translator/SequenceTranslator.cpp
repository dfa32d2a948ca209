#include "translator/SequenceTranslator.h"

#include "platform/Log.h"

TranslationOutcome TranslateSequence(const SequenceJob& job, DpxProgressCallback* progress) {
  const std::optional<SequencePlan> plan = PlanSequence(job);
  if (!plan) return TranslationOutcome{};

  TranslationOutcome refused;
  refused.framesFound = plan->frameCount();
  refused.warnings = plan->warnings;
  if (plan->firstFrame >= plan->endFrame && job.request.asksFrameRange()) {
    SysLog("No frame of %s is numbered within the range asked for; no movie written\n", job.startFrame.c_str());
    refused.status = kNoFramesInRangeErr;
    return refused;
  }
  if (job.request.strict && !plan->warnings.empty()) {
    SysLog("Sequence of %s has warnings and strict conversion was asked for; no movie written\n",
           job.startFrame.c_str());
    refused.status = kSequenceRefusedErr;
    return refused;
  }
  if (plan->referenceMovie && !FlavourIsDirect(plan->flavour)) {
    // The samples of a reference movie are the frame files' own bytes,
    // which the codec would read wrongly.
    const PixelFlavourRow& flavour = FlavourRow(plan->flavour);
    const std::string codec{static_cast<char>(flavour.codec >> 24), static_cast<char>(flavour.codec >> 16),
                            static_cast<char>(flavour.codec >> 8), static_cast<char>(flavour.codec)};
    refused.refusal = std::string("its frames hold ") + flavour.name + ", which '" + codec +
                      "' holds only converted while copied; a reference movie points at the frames' own bytes. "
                      "Make a self-contained movie of them instead";
    SysLog("Sequence of %s: %s; no movie written\n", job.startFrame.c_str(), refused.refusal.c_str());
    refused.status = kReferenceRefusedErr;
    return refused;
  }
  return WriteMovie(*plan, progress);
}
