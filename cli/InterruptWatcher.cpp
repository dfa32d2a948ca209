#include "InterruptWatcher.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace seq2mov_cli {

namespace {

sigset_t interruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void()> onFirst) : m_onFirst(std::move(onFirst)) {
  const sigset_t set = interruptSet();
  // Blocked before the thread starts, so that it and every later thread
  // inherit the mask and the signal stays pending for sigtimedwait.
  pthread_sigmask(SIG_BLOCK, &set, &m_previousMask);
  m_thread = std::thread([this] { watch(); });
}

InterruptWatcher::~InterruptWatcher() {
  m_finished = true;
  if (m_thread.joinable()) m_thread.join();
  // A SIGINT that arrived after the watcher's last look is left pending and
  // is taken here: the run is over, so it has nothing left to stop.
  const sigset_t set = interruptSet();
  const timespec none{0, 0};
  while (sigtimedwait(&set, nullptr, &none) == SIGINT) m_interrupted = true;
  pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

void InterruptWatcher::watch() {
  const sigset_t set = interruptSet();
  const timespec tick{0, 50'000'000};
  while (!m_finished) {
    const int sig = sigtimedwait(&set, nullptr, &tick);
    if (sig != SIGINT) continue;
    if (m_interrupted.exchange(true)) {
      // The second one: end at once, as the default action would.
      signal(SIGINT, SIG_DFL);
      sigset_t unblock = set;
      pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
      kill(getpid(), SIGINT);
      _exit(130);
    }
    if (m_onFirst) m_onFirst();
  }
}

}  // namespace seq2mov_cli
