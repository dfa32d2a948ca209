// Frame progress as people and job monitors read it: frames done of the
// sequence's total, frames per second since the sequence began, and the time
// its remaining frames will take at that rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "seq2mov/Progress.h"

namespace seq2mov_cli {

class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes one report; answers whether it is worth showing: the first and
  // last of a sequence always are, the others at most every `interval`.
  bool update(const seq2mov::Progress& progress, Clock::time_point now, Clock::duration interval);

  const seq2mov::Progress& last() const { return m_last; }
  // Frames per second since the sequence's first report; none until a frame
  // has been added.
  std::optional<double> framesPerSecond() const;
  // Seconds the rest of the sequence will take at that rate.
  std::optional<double> secondsLeft() const;

  // "12/120 frames  23.4 fps  0:05 left" (the rate and time once known).
  std::string text() const;
  // One JSON object on one line: sequence, sequences, path, frame, total,
  // fps (null until known) and, on a sequence's last line, "done": true and
  // its status ("written", "kept" or "incomplete").
  std::string jsonLine() const;

 private:
  seq2mov::Progress m_last;
  Clock::time_point m_sequenceStart{};
  Clock::time_point m_now{};
  Clock::time_point m_lastShown{};
  int32_t m_sequence = -1;
};

// "0:05", "12:34", "1:02:03".
std::string FormatDuration(double seconds);

}  // namespace seq2mov_cli
