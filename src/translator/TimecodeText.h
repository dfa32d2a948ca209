// Timecodes as users type them and as DPX frames store them (a word of BCD
// digits, hours in the top byte).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "translator/MovieRate.h"

// A timecode typed as "HH:MM:SS:FF", or "HH:MM:SS;FF" for drop-frame
// counting, as the DPX timecode word it stands for. None unless each field is
// two digits and hours < 24, minutes and seconds < 60.
struct TimecodeText {
  uint32_t word = 0xFFFFFFFFu;
  bool dropFrame = false;
};
std::optional<TimecodeText> ParseTimecodeText(const std::string& text);

// Why the timecode typed for a movie's start can't start it at this rate: it
// does not parse, its frame field is a whole second or more, it is
// drop-frame at a rate that does not count that way, or it names a number
// drop-frame counting skips. None when it can. The program and the library
// both refuse the request with this text.
std::optional<std::string> StartTimecodeRefusal(const std::string& text, const MovieRate& rate);
// The same for a rate not known yet: only whether the text parses.
std::optional<std::string> StartTimecodeSyntaxRefusal(const std::string& text);

// Two BCD digits of a timecode word, starting at bit shift; each digit is
// taken whole.
inline uint8_t TimecodeDigitPair(uint32_t word, unsigned shift) {
  const uint32_t tens = (word >> (shift + 4)) & 0xF;
  const uint32_t units = (word >> shift) & 0xF;
  return static_cast<uint8_t>(tens * 10 + units);
}

// The frames a timecode counts per second at a time scale and frame length.
inline uint8_t TimecodeFramesPerSecond(int32_t timeScale, int32_t frameDuration) {
  return static_cast<uint8_t>(
      static_cast<int32_t>(static_cast<float>(timeScale) / static_cast<float>(frameDuration) + 0.5f));
}
