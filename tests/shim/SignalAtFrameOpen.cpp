// Preloaded into the program by a test: sends the program SIGTERM, as a
// farm's scheduler would, at a known point of a conversion: when the file
// named by SEQ2MOV_TEST_SIGNAL_FILE is opened for the Nth time
// (SEQ2MOV_TEST_SIGNAL_AT_OPEN, 1 when not set). The open then waits until
// the program has taken the signal (it is no longer pending), so that the
// stop is asked for while that frame is being added.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool termPending() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return false;
  char line[256];
  unsigned long long pending = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned long long mask = 0;
    if (std::sscanf(line, "ShdPnd: %llx", &mask) == 1 || std::sscanf(line, "SigPnd: %llx", &mask) == 1) pending |= mask;
  }
  std::fclose(status);
  return (pending & (1ull << (SIGTERM - 1))) != 0;
}

void maybeSignal(const char* path) {
  static std::atomic<int> opens{0};
  const char* target = std::getenv("SEQ2MOV_TEST_SIGNAL_FILE");
  if (path == nullptr || target == nullptr || std::strcmp(path, target) != 0) return;
  const char* at = std::getenv("SEQ2MOV_TEST_SIGNAL_AT_OPEN");
  if (++opens != (at != nullptr ? std::atoi(at) : 1)) return;
  ::kill(::getpid(), SIGTERM);
  const timespec pause{0, 1000000};
  for (int i = 0; i < 10000 && termPending(); ++i) ::nanosleep(&pause, nullptr);
}

// The mode an open passes only when it creates a file.
mode_t modeArgument(int flags, va_list args) {
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return creates ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  using Open = int (*)(const char*, int, ...);
  static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  maybeSignal(path);
  return real(path, flags, mode);
}

// Frames are also opened by name in their folder's descriptor: the name is
// taken with the folder's path, as an open by path would give it.
extern "C" int openat(int dirfd, const char* path, int flags, ...) {
  using OpenAt = int (*)(int, const char*, int, ...);
  static const auto real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  if (path[0] != '/' && dirfd != AT_FDCWD) {
    char link[64];
    char folder[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = ::readlink(link, folder, sizeof folder - 1);
    if (n > 0) {
      folder[n] = '\0';
      char full[8192];
      std::snprintf(full, sizeof full, "%s/%s", folder, path);
      maybeSignal(full);
    }
  } else {
    maybeSignal(path);
  }
  return real(dirfd, path, flags, mode);
}
