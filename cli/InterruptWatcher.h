// Ctrl-C (SIGINT), SIGTERM and SIGHUP while a command runs: the first asks
// the work to stop (a conversion finishes the movie in hand with the frames
// added so far), a second ends the program at once. A command with nothing
// to stop ends at the first. Ending at once removes the temporary files of
// outputs not yet finished, so the files at their paths stay as they were.
//
// The signals are blocked in every thread while the watcher lives, and one
// thread of its own reads them from a signalfd, so no system call of the run
// is ever interrupted. It sleeps until a signal arrives or the watcher is
// destroyed (an eventfd wakes it): the end of the work costs no wait.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <signal.h>

namespace seq2mov_cli {

class InterruptWatcher {
 public:
  // onFirst runs on the watcher's thread with the first signal's number;
  // without it, the first signal ends the program.
  explicit InterruptWatcher(std::function<void(int)> onFirst = nullptr);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  bool interrupted() const { return m_signal != 0; }
  // The first signal taken, 0 when none.
  int signal() const { return m_signal; }

 private:
  void watch();
  [[noreturn]] static void endNow(int sig);

  std::function<void(int)> m_onFirst;
  sigset_t m_previousMask{};
  int m_signalFd = -1;
  int m_wakeFd = -1;
  std::atomic<int> m_signal{0};
  std::thread m_thread;
};

}  // namespace seq2mov_cli
