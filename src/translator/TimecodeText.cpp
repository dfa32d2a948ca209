/*
 * Turns typed timecodes into BCD words and says in words why one can't start a movie. Parsing
 * checks only the form and the clock limits, because the frame field's limit depends on the rate.
 * StartTimecodeRefusal parses first, then tests the frame field and the drop-frame rules against
 * the rate.
 */
#include "translator/TimecodeText.h"


std::optional<TimecodeText> ParseTimecodeText(const std::string& text) {
  // The length is tested first, so the fixed indexes here and in the loop stay inside the text.
  if (text.size() != 11 || text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';')) return std::nullopt;
  uint32_t word = 0;
  int fields[4] = {};
  for (int f = 0; f < 4; ++f) {
    const char tens = text[static_cast<size_t>(f * 3)];
    const char units = text[static_cast<size_t>(f * 3 + 1)];
    if (tens < '0' || tens > '9' || units < '0' || units > '9') return std::nullopt;
    fields[f] = (tens - '0') * 10 + (units - '0');
    // Each field shifts in one byte, hours first: "01:02:03:04" becomes 0x01020304.
    word = (word << 8) | static_cast<uint32_t>((tens - '0') << 4 | (units - '0'));
  }
  // The frame field may be as high as 99 here.
  if (fields[0] >= 24 || fields[1] >= 60 || fields[2] >= 60) return std::nullopt;
  return TimecodeText{word, text[8] == ';'};
}

std::optional<std::string> StartTimecodeSyntaxRefusal(const std::string& text) {
  if (ParseTimecodeText(text)) return std::nullopt;
  return "timecode \"" + text + "\" is not HH:MM:SS:FF or HH:MM:SS;FF (hours below 24, minutes and seconds below 60)";
}

std::optional<std::string> StartTimecodeRefusal(const std::string& text, const MovieRate& rate) {
  const std::optional<TimecodeText> tc = ParseTimecodeText(text);
  if (!tc) return StartTimecodeSyntaxRefusal(text);
  const int perSecond = TimecodeFramesPerSecond(rate.timeScale, rate.frameDuration);
  const int frames = static_cast<int>(TimecodeDigitPair(tc->word, 0));
  // The rate is rounded to a whole count: 30000/1001 gives 30, so frame 29 passes and 30 is
  // refused.
  if (frames >= perSecond) {
    return "timecode " + text + " counts frame " + std::to_string(frames) + ", but a second has " +
           std::to_string(perSecond) + " frames at this rate";
  }
  if (!tc->dropFrame) return std::nullopt;
  // Drop-frame counting keeps timecode with the clock at 30000/1001 frames a
  // second and its double; the toolbox skips two frame numbers a minute for
  // every 30 frames a second, so four at 59.94.
  if (!rate.allowsDropFrame()) {
    return std::string(
        "drop-frame timecode (\";\") needs --rate 29.97, 29.97df, 59.94, 30000/1001 or 60000/1001");
  }
  // The first frame numbers of each minute but every tenth are never counted.
  const int skipped = 2 * perSecond / 30;
  const int minutes = static_cast<int>(TimecodeDigitPair(tc->word, 16));
  const int seconds = static_cast<int>(TimecodeDigitPair(tc->word, 8));
  // With 30 frames a second skipped is 2: 00:01:00;01 is refused, while 00:01:00;02 and
  // 00:10:00;00 pass.
  if (seconds == 0 && frames < skipped && minutes % 10 != 0) {
    return "drop-frame timecode skips " + text + " (frames 00 to 0" + std::to_string(skipped - 1) +
           " of each minute but every tenth)";
  }
  return std::nullopt;
}
