// How a conversion call reports its progress, and how it is asked to stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace seq2mov {

// One sequence's progress: before each frame is added (a reference movie
// reports only its end), and once when it ends.
struct Progress {
  // The sequence's number in the call, from 1, of `sequences`.
  int32_t sequence = 0;
  int32_t sequences = 0;
  std::string startFrame;
  int32_t framesDone = 0;  // frames added so far
  int32_t frames = 0;      // of the sequence (or of its range)
  // The last report, once the movie is closed: framesDone is then the
  // frames the movie holds, and the fields below say how it ended.
  bool finished = false;
  bool kept = false;          // keepExistingMovie kept the movie at its path
  bool writtenWhole = false;  // the movie holds every frame
  bool refused = false;       // strict refused the sequence for its warnings
  std::vector<std::string> warnings;  // the sequence's, as ConvertResult::warnings
};

// Answering false stops the call after the current frame: the movie in hand
// is finished, playable, with the frames added so far, and no later
// sequence starts.
using ProgressCallback = std::function<bool(const Progress&)>;

// The call as a whole: reported when a sequence starts or ends and, while
// several convert at a time, as frames go in, so that a display can show
// what runs.
struct RunProgress {
  int32_t sequences = 0;  // to convert in this call
  int32_t finished = 0;   // of them ended so far
  int32_t jobs = 1;       // sequences converted at a time
  // The start frames of the sequences under way, in the order they started.
  std::vector<std::string> running;
  // The share of the call's work done, 0 to 100 (each sequence counts alike).
  double percentDone = 0.0;
};
using RunProgressCallback = std::function<void(const RunProgress&)>;

// Asks a call to stop, from any thread (a signal watcher, a user interface):
// the call finishes the movie in hand with the frames added so far and
// starts no other sequence. A stop requested before the call starts is not
// lost: the call then converts nothing. It must outlive the calls given it.
class StopRequest {
 public:
  void requestStop() noexcept { m_requested.store(true, std::memory_order_release); }
  bool stopRequested() const noexcept { return m_requested.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> m_requested{false};
};

}  // namespace seq2mov
