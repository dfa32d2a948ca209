// Ctrl-C while a run is under way: the first asks the action to stop (the
// current movie is finished with the frames added so far), the second ends
// the program at once.
//
// SIGINT is blocked in every thread while the watcher lives, and one thread
// of its own takes it with sigtimedwait, so no system call of the run is
// ever interrupted and nothing but an atomic store happens on its behalf.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <signal.h>

namespace seq2mov_cli {

class InterruptWatcher {
 public:
  // onFirst runs on the watcher's thread when the first SIGINT arrives.
  explicit InterruptWatcher(std::function<void()> onFirst);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  bool interrupted() const { return m_interrupted; }

 private:
  void watch();

  std::function<void()> m_onFirst;
  sigset_t m_previousMask{};
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_interrupted{false};
  std::thread m_thread;
};

}  // namespace seq2mov_cli
