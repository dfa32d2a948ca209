#include "InterruptWatcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "seq2mov/Convert.h"

namespace seq2mov_cli {

namespace {

sigset_t watchedSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The next watched signal pending on fd; 0 when none (or on an error).
int takeSignal(int fd) {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t n = ::read(fd, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void(int)> onFirst) : m_onFirst(std::move(onFirst)) {
  const sigset_t set = watchedSet();
  // Blocked before the thread starts, so that it and every later thread
  // inherit the mask and the signals wait for the signalfd.
  pthread_sigmask(SIG_BLOCK, &set, &m_previousMask);
  m_signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (m_signalFd < 0 || m_wakeFd < 0) {
    // Nothing could take the signals (no descriptors left): they keep their
    // default action rather than being held back for nobody.
    pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
    return;
  }
  m_thread = std::thread([this] { watch(); });
}

InterruptWatcher::~InterruptWatcher() {
  if (m_wakeFd >= 0) {
    const uint64_t one = 1;
    while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  if (m_thread.joinable()) m_thread.join();
  // A signal that arrived after the watcher's last look is taken here: the
  // work is over, so it has nothing left to stop, but it is reported.
  if (m_signalFd >= 0 && m_wakeFd >= 0) {
    while (const int sig = takeSignal(m_signalFd)) {
      int none = 0;
      m_signal.compare_exchange_strong(none, sig);
    }
  }
  if (m_signalFd >= 0) ::close(m_signalFd);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

void InterruptWatcher::endNow(int sig) {
  seq2mov::discardUnfinishedOutputs();
  // Ended as the signal's default action would end it, so that a parent
  // sees which signal it was.
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::kill(::getpid(), sig);
  _exit(128 + sig);
}

void InterruptWatcher::watch() {
  if (m_signalFd < 0 || m_wakeFd < 0) return;
  pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Signals first: a second one already pending when the work ends still
    // ends the program at once, as it would have a moment earlier.
    const int sig = (fds[0].revents & POLLIN) != 0 ? takeSignal(m_signalFd) : 0;
    if (sig == 0) {
      if ((fds[1].revents & POLLIN) != 0) return;
      continue;
    }
    int none = 0;
    if (!m_signal.compare_exchange_strong(none, sig) || !m_onFirst) endNow(sig);
    m_onFirst(sig);
  }
}

}  // namespace seq2mov_cli
