// Runs the built seq2mov program as a child process with the given
// arguments and standard input, capturing its standard output and error.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace clitest {

std::string programPath();

struct Result {
  int status = -1;        // exit status, or -1 when ended by a signal
  int signal = 0;         // the signal that ended it, if any
  std::string out;
  std::string err;
};

class Child {
 public:
  // Starts the program; stdinText is what it reads on standard input.
  Child(const std::vector<std::string>& args, const std::string& stdinText, const std::string& scratchDir);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return m_pid; }
  // Waits for the program to end (killing it after timeoutSeconds).
  Result wait(double timeoutSeconds = 120);

 private:
  pid_t m_pid = -1;
  std::string m_outPath, m_errPath, m_inPath;
  bool m_waited = false;
};

Result runProgram(const std::vector<std::string>& args, const std::string& stdinText = "");

// The text's lines, without their line ends.
std::vector<std::string> lines(const std::string& text);

// Polls ready until it answers true (then true) or seconds have passed
// (then false), for tests that act on a running program at a given moment.
bool waitUntil(const std::function<bool()>& ready, int seconds = 60);

}  // namespace clitest
