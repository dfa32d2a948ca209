/*
 * Runs the program as a child process whose standard streams are files in a scratch directory, so
 * no pipe can fill up and block it. A Child starts the process when constructed; wait() polls for
 * its end and then reads the output files. The destructor ends a child that was never waited for.
 * The remaining helpers do a whole run in one call, split output into lines and poll a condition.
 */
#include "CliRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/TempDir.h"

extern char** environ;

namespace clitest {

namespace {
std::string slurp(const std::string& path) {
  const std::vector<uint8_t> bytes = testsupport::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}
}  // namespace

std::string programPath() { return std::string(SEQ2MOV_BINARY_DIR) + "/seq2mov"; }

// The scratch directory must exist and stay until wait() has read the output. The file names are
// fixed, so children running at the same time need a directory each.
Child::Child(const std::vector<std::string>& args, const std::string& stdinText, const std::string& scratchDir)
    : m_outPath(scratchDir + "/.stdout"), m_errPath(scratchDir + "/.stderr"), m_inPath(scratchDir + "/.stdin") {
  testsupport::writeFile(m_inPath, std::vector<uint8_t>(stdinText.begin(), stdinText.end()));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, m_inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child starts with SIGINT at its default, whatever the test runner set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags the signal default and the empty mask set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const std::string program = programPath();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&m_pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number. Throwing here skips the destructor, and there is no
  // process to end.
  if (rc != 0) throw std::runtime_error("can't start " + program);
}

Child::~Child() {
  if (!m_waited && m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
}

Result Child::wait(double timeoutSeconds) {
  Result r;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (true) {
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) break;
    // A child out of time normally shows up in the result as ended by SIGKILL.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The process is reaped by now, so the destructor must not signal a pid that may belong to
  // another process.
  m_waited = true;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = slurp(m_outPath);
  r.err = slurp(m_errPath);
  return r;
}

Result runProgram(const std::vector<std::string>& args, const std::string& stdinText) {
  // Declared before the child so that it is destroyed after it.
  testsupport::TempDir scratch;
  Child child(args, stdinText, scratch.path());
  return child.wait();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // "a\n\nb\n" gives "a", "" and "b": a final newline adds no empty line.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool waitUntil(const std::function<bool()>& ready, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The condition is tested before the clock, so one that already holds succeeds even with zero
  // seconds.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace clitest
