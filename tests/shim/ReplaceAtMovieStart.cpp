// Preloaded into the program by a test: plays another program that replaces
// a frame file while its sequence is being converted, after the sequence was
// found and before its frames go into the movie. When the movie's temporary
// file gets its name, the file named by SEQ2MOV_TEST_FRAME_WITH is moved
// over the one named by SEQ2MOV_TEST_FRAME_TARGET, once.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  using Linkat = int (*)(int, const char*, int, const char*, int);
  static const auto real = reinterpret_cast<Linkat>(dlsym(RTLD_NEXT, "linkat"));
  const int rc = real(olddirfd, oldpath, newdirfd, newpath, flags);
  const char* target = std::getenv("SEQ2MOV_TEST_FRAME_TARGET");
  const char* with = std::getenv("SEQ2MOV_TEST_FRAME_WITH");
  if (rc == 0 && target != nullptr && with != nullptr && std::strstr(newpath, ".seq2mov-partial-") != nullptr &&
      ::access(with, F_OK) == 0) {
    std::rename(with, target);
  }
  return rc;
}
