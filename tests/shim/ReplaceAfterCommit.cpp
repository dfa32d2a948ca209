// Preloaded into the program by a test: plays another program that replaces
// a finished movie the moment it is in place. After the folder holding the
// file named by SEQ2MOV_TEST_REPLACE_TARGET is flushed (the last step of
// putting a new file in place), the file named by SEQ2MOV_TEST_REPLACE_WITH
// is moved over it, once.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  const int rc = real(fd);
  const char* target = std::getenv("SEQ2MOV_TEST_REPLACE_TARGET");
  const char* with = std::getenv("SEQ2MOV_TEST_REPLACE_WITH");
  struct stat st {};
  if (target != nullptr && with != nullptr && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
      ::access(target, F_OK) == 0 && ::access(with, F_OK) == 0) {
    std::rename(with, target);
  }
  return rc;
}
