// The timecode track: one disabled 'tmcd' track whose single sample starts
// at the first frame's SMPTE timecode and spans the movie, with the source
// (reel) name in its sample description.
#include "platform/ByteOrder.h"
#include "platform/FixedMath.h"
#include "platform/Log.h"
#include "translator/SequenceTranslator.h"

namespace {

// Two BCD digits of the DPX timecode word, starting at bit shift; each
// digit is taken whole.
uint8_t bcdPair(uint32_t word, unsigned shift) {
  const uint32_t tens = (word >> (shift + 4)) & 0xF;
  const uint32_t units = (word >> shift) & 0xF;
  return static_cast<uint8_t>(tens * 10 + units);
}

// Whether the word holds a time of day that the track can count: decimal
// digits only, and hours, minutes, seconds and frames in range. Anything else
// would start the track at a time the frame never had.
bool isCountableTimecode(uint32_t word, const TimeCodeRecord& record, uint8_t numFrames) {
  for (unsigned shift = 0; shift < 32; shift += 4) {
    if (((word >> shift) & 0xF) > 9) return false;
  }
  return record.hours < 24 && record.minutes < 60 && record.seconds < 60 && record.frames < numFrames;
}

uint8_t framesPerSecond(int32_t timescale, int32_t frameDuration) {
  return static_cast<uint8_t>(
      static_cast<int32_t>(static_cast<float>(timescale) / static_cast<float>(frameDuration) + 0.5f));
}

TimeCodeRecord recordOf(uint32_t word) {
  TimeCodeRecord record;
  record.hours = bcdPair(word, 24);
  record.minutes = bcdPair(word, 16);
  record.seconds = bcdPair(word, 8);
  record.frames = bcdPair(word, 0);
  return record;
}

}  // namespace

bool SequenceTranslator::startTimecodeIsCountable(std::string* why) const {
  if (m_startTimecode == 0xFFFFFFFFu) return true;
  const uint8_t numFrames = framesPerSecond(m_movieTimescale, m_frameDuration);
  if (isCountableTimecode(m_startTimecode, recordOf(m_startTimecode), numFrames)) return true;
  if (why != nullptr) {
    const uint32_t w = m_startTimecode;
    // The word's digits as they are stored: a non-decimal one shows as a letter.
    *why = FormatLogMessage(
        "the first frame's timecode %02x:%02x:%02x:%02x can't be counted at %d frames per second; no timecode track",
        w >> 24, (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF, int{numFrames});
  }
  return false;
}

OSErr SequenceTranslator::addTimecodeTrackToMovie(Movie theMovie) {
  if (m_startTimecode == 0xFFFFFFFFu) {
    if (m_request.reelNamed && m_sourceID && !m_sourceID->empty()) {
      SysLog("The first frame of %s has no timecode: the movie gets no timecode track, so its reel name \"%s\" is "
             "not stored (a start timecode gives it one)\n",
             m_fileString.value_or("").c_str(), m_sourceID->c_str());
    }
    return noErr;
  }

  const TimeCodeRecord record = recordOf(m_startTimecode);

  TimeCodeDef definition;
  definition.flags = tc24HourMax | (m_tcDropFrame ? tcDropFrame : 0);
  definition.fTimeScale = m_movieTimescale;
  definition.frameDuration = m_frameDuration;
  definition.numFrames = framesPerSecond(m_movieTimescale, m_frameDuration);

  if (!startTimecodeIsCountable()) {
    SysLog("Timecode 0x%08x of the first frame can't be counted at %d frames per second; no timecode track\n",
           m_startTimecode, int{definition.numFrames});
    return noErr;
  }

  TimeCodeTrackSpec plan;
  plan.width = FixRatio(static_cast<int16_t>(m_frameWidth), 1);
  plan.definition = definition;
  plan.start = record;
  plan.duration = GetMovieDuration(theMovie);
  if (m_sourceID) plan.sourceName = *m_sourceID;
  return AddTimeCodeTrack(theMovie, plan, nullptr, nullptr);
}

std::optional<TimecodeText> ParseTimecodeText(const std::string& text) {
  if (text.size() != 11 || text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';')) return std::nullopt;
  uint32_t word = 0;
  int fields[4] = {};
  for (int f = 0; f < 4; ++f) {
    const char tens = text[static_cast<size_t>(f * 3)];
    const char units = text[static_cast<size_t>(f * 3 + 1)];
    if (tens < '0' || tens > '9' || units < '0' || units > '9') return std::nullopt;
    fields[f] = (tens - '0') * 10 + (units - '0');
    word = (word << 8) | static_cast<uint32_t>((tens - '0') << 4 | (units - '0'));
  }
  if (fields[0] >= 24 || fields[1] >= 60 || fields[2] >= 60) return std::nullopt;
  return TimecodeText{word, text[8] == ';'};
}

std::optional<std::string> StartTimecodeRefusal(const std::string& text, int32_t frameRateIndex) {
  const std::optional<TimecodeText> tc = ParseTimecodeText(text);
  if (!tc) {
    return "timecode \"" + text +
           "\" is not HH:MM:SS:FF or HH:MM:SS;FF (hours below 24, minutes and seconds below 60)";
  }
  SequenceTranslator rates;
  rates.setFrameRateIndex(frameRateIndex);
  const int perSecond = framesPerSecond(rates.m_movieTimescale, rates.m_frameDuration);
  const int frames = static_cast<int>(bcdPair(tc->word, 0));
  if (frames >= perSecond) {
    return "timecode " + text + " counts frame " + std::to_string(frames) + ", but a second has " +
           std::to_string(perSecond) + " frames at this rate";
  }
  if (!tc->dropFrame) return std::nullopt;
  // Drop-frame counting keeps timecode with the clock at 30000/1001 frames a
  // second and its double; the toolbox skips two frame numbers a minute for
  // every 30 frames a second, so four at 59.94.
  const bool ntscThirty = rates.m_movieTimescale == 2997 && rates.m_frameDuration == 100;
  const bool ntscSixty = rates.m_movieTimescale == 5994 && rates.m_frameDuration == 100;
  if (!ntscThirty && !ntscSixty) {
    return std::string("drop-frame timecode (\";\") needs --rate 29.97, 29.97df or 59.94");
  }
  // The first frame numbers of each minute but every tenth are never counted.
  const int skipped = 2 * perSecond / 30;
  const int minutes = static_cast<int>(bcdPair(tc->word, 16));
  const int seconds = static_cast<int>(bcdPair(tc->word, 8));
  if (seconds == 0 && frames < skipped && minutes % 10 != 0) {
    return "drop-frame timecode skips " + text + " (frames 00 to 0" + std::to_string(skipped - 1) +
           " of each minute but every tenth)";
  }
  return std::nullopt;
}
