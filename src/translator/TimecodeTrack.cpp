#include "translator/TimecodeTrack.h"

#include "platform/FixedMath.h"
#include "platform/Log.h"
#include "translator/TimecodeText.h"

namespace {

TimeCodeRecord recordOf(uint32_t word) {
  TimeCodeRecord record;
  record.hours = TimecodeDigitPair(word, 24);
  record.minutes = TimecodeDigitPair(word, 16);
  record.seconds = TimecodeDigitPair(word, 8);
  record.frames = TimecodeDigitPair(word, 0);
  return record;
}

// Whether the word holds a time of day that the track can count: decimal
// digits only, and hours, minutes, seconds and frames in range. Anything else
// would start the track at a time the frame never had.
bool isCountableTimecode(uint32_t word, uint8_t numFrames) {
  for (unsigned shift = 0; shift < 32; shift += 4) {
    if (((word >> shift) & 0xF) > 9) return false;
  }
  const TimeCodeRecord record = recordOf(word);
  return record.hours < 24 && record.minutes < 60 && record.seconds < 60 && record.frames < numFrames;
}

}  // namespace

std::optional<std::string> StartTimecodeProblem(const SequencePlan& plan) {
  const uint32_t w = plan.startTimecode;
  if (w == kNoTimecode) return std::nullopt;
  const uint8_t numFrames = TimecodeFramesPerSecond(plan.timeScale, plan.frameDuration);
  if (isCountableTimecode(w, numFrames)) return std::nullopt;
  // The word's digits as they are stored: a non-decimal one shows as a letter.
  return FormatLogMessage(
      "the first frame's timecode %02x:%02x:%02x:%02x can't be counted at %d frames per second; no timecode track",
      w >> 24, (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF, int{numFrames});
}

OSErr AddTimecodeTrack(const SequencePlan& plan, Movie movie) {
  if (plan.startTimecode == kNoTimecode) {
    if (plan.reelNamed && plan.sourceName && !plan.sourceName->empty()) {
      SysLog("The first frame of %s has no timecode: the movie gets no timecode track, so its reel name \"%s\" is "
             "not stored (a start timecode gives it one)\n",
             plan.startFrame.c_str(), plan.sourceName->c_str());
    }
    return noErr;
  }

  TimeCodeDef definition;
  definition.flags = tc24HourMax | (plan.dropFrame ? tcDropFrame : 0);
  definition.fTimeScale = plan.timeScale;
  definition.frameDuration = plan.frameDuration;
  definition.numFrames = TimecodeFramesPerSecond(plan.timeScale, plan.frameDuration);

  if (!isCountableTimecode(plan.startTimecode, definition.numFrames)) {
    SysLog("Timecode 0x%08x of the first frame can't be counted at %d frames per second; no timecode track\n",
           plan.startTimecode, int{definition.numFrames});
    return noErr;
  }

  TimeCodeTrackSpec track;
  track.width = FixRatio(static_cast<int16_t>(plan.width), 1);
  track.definition = definition;
  track.start = recordOf(plan.startTimecode);
  track.duration = GetMovieDuration(movie);
  if (plan.sourceName) track.sourceName = *plan.sourceName;
  return AddTimeCodeTrack(movie, track, nullptr, nullptr);
}
