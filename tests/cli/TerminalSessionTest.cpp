// seq2mov convert on a real pseudo-terminal, as a person runs it: the panel
// redraws as the frames go in, and Ctrl-C typed at the terminal (the line
// discipline turns it into SIGINT for the foreground process) stops the run
// with a movie that ffprobe plays, holding exactly the frames the program
// says it added.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using testsupport::TempDir;

namespace {

struct Session {
  std::string shown;  // everything the terminal received
  int status = -1;
  int signal = 0;
};

// Runs the program on a new pseudo-terminal 200 columns wide. Once
// shouldInterrupt(shown so far) is true, Ctrl-C is typed, once.
Session runOnTerminal(const std::vector<std::string>& args,
                      const std::function<bool(const std::string&)>& shouldInterrupt, const char* term = "xterm") {
  const std::string program = clitest::programPath();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Session s;
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 200;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return s;
  }
  if (pid == 0) {
    // Output already written stays when Ctrl-C is typed, so the test sees
    // every redraw; SIGINT at its default, whatever the test runner set.
    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
      t.c_lflag |= NOFLSH | ISIG;
      tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    if (term != nullptr) {
      setenv("TERM", term, 1);
    } else {
      unsetenv("TERM");
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }

  bool interrupted = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) < 0 && errno != EINTR) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the program has ended and closed the terminal
      s.shown.append(buf, static_cast<size_t>(n));
    }
    if (!interrupted && shouldInterrupt(s.shown)) {
      const char ctrlC = '\x03';
      EXPECT_EQ(::write(master, &ctrlC, 1), 1);
      interrupted = true;
    }
  }
  // The terminal closes as the program exits; give it a moment to be reaped.
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    ::usleep(2000);
  }
  if (done != pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program did not end";
  }
  ::close(master);
  if (WIFEXITED(status)) s.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
  return s;
}

// The percentages the panel drew, in order.
std::vector<int> drawnPercentages(const std::string& shown) {
  static const std::regex kBar(R"(\[[#.]{20}\] *([0-9]+)%)");
  std::vector<int> out;
  for (auto it = std::sregex_iterator(shown.begin(), shown.end(), kBar); it != std::sregex_iterator(); ++it) {
    out.push_back(std::stoi((*it)[1].str()));
  }
  return out;
}

TEST(TerminalSession, PanelRedrawsAndCtrlCLeavesAPlayableMovieOfTheFramesReported) {
  TempDir dir;
  // One long sequence of links to a single frame, then a second sequence
  // that must never be started.
  testsupport::SyntheticFrameOptions o;
  o.width = 128;
  o.height = 96;
  testsupport::writeSyntheticDpx(dir.file("frame.dpx"), o);
  constexpr int kFrames = 1500;
  std::filesystem::create_directory(dir.file("long"));
  for (int f = 1; f <= kFrames; ++f) {
    std::filesystem::create_symlink(dir.file("frame.dpx"), dir.file("long/f." + std::to_string(10000 + f) + ".dpx"));
  }
  const auto next = testsupport::writeDpxSequence(dir.file("next"), "n", 2);

  // Interrupted once the panel has shown a few percent of the first movie.
  const Session s = runOnTerminal({"convert", dir.file("long/f.10001.dpx"), next[0]}, [](const std::string& shown) {
    const std::vector<int> pct = drawnPercentages(shown);
    return !pct.empty() && pct.back() >= 3;
  });
  ASSERT_EQ(s.status, 130) << "signal " << s.signal << "\n" << s.shown;

  // The panel: the sequence counter, the path, a bar that went forward, and
  // the frames done of the total, the rate and the time left.
  EXPECT_NE(s.shown.find("File 1 of 2  " + dir.file("long/f.10001.dpx") + " ["), std::string::npos) << s.shown;
  EXPECT_TRUE(std::regex_search(s.shown, std::regex(R"(% +[0-9]+/1500 frames +[0-9.]+ fps +[0-9]+:[0-9]{2} left)")))
      << s.shown;
  EXPECT_EQ(s.shown.find("File 2 of 2"), std::string::npos) << s.shown;
  const std::vector<int> pct = drawnPercentages(s.shown);
  ASSERT_GE(pct.size(), 4u) << s.shown;
  for (size_t i = 1; i < pct.size(); ++i) EXPECT_LE(pct[i - 1], pct[i]) << "redraw " << i;
  EXPECT_EQ(pct.front(), 0);

  // What the program says it added is what the movie holds, and ffprobe
  // plays it.
  std::smatch m;
  static const std::regex kStopped(R"(f_\.mov: stopped with ([0-9]+) of ([0-9]+) frames)");
  ASSERT_TRUE(std::regex_search(s.shown, m, kStopped)) << s.shown;
  const int added = std::stoi(m[1].str());
  EXPECT_EQ(std::stoi(m[2].str()), kFrames);
  ASSERT_GE(added, 1);
  ASSERT_LT(added, kFrames) << "the movie was finished before Ctrl-C took effect";
  const std::string movie = dir.file("long/f_.mov");
  EXPECT_NE(s.shown.find(movie + "\r\n"), std::string::npos) << "the movie's path is listed";
  EXPECT_EQ(testsupport::probeVideoFrameCount(movie), added);
  // The last bar drawn is that of the last frame added (frame added - 1 of
  // 0 .. kFrames - 1).
  EXPECT_EQ(pct.back(), (added - 1) * 100 / (kFrames - 1));

  EXPECT_FALSE(std::filesystem::exists(dir.file("next/n_.mov")));
  EXPECT_NE(s.shown.find("stopped: 1 sequence not converted"), std::string::npos) << s.shown;
}

TEST(TerminalSession, ControlBytesFromAFileNeverReachTheTerminal) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", 2);
  // A file of the sequence's prefix whose first bytes clear the screen: its
  // "unknown ID" line goes through the panel to the terminal.
  testsupport::writeFile(dir.file("seq/shot.evil"), std::vector<uint8_t>{0x1b, '[', '2', 'J', 'x', 'y'});
  const Session s = runOnTerminal({"convert", frames[0]}, [](const std::string&) { return false; });
  ASSERT_EQ(s.status, 0) << s.shown;
  EXPECT_NE(s.shown.find("contains unknown ID: '?[2J'"), std::string::npos) << s.shown;
  EXPECT_EQ(s.shown.find("\033[2J"), std::string::npos) << s.shown;

  // A folder whose name clears the screen: the status line shows the path
  // with '?' for the escape. Standard output lists the movie's path as it
  // is (it is the path), once.
  const std::string evil = dir.file("a\033[2Jb");
  const auto more = testsupport::writeDpxSequence(evil, "m", 3);
  const Session named = runOnTerminal({"convert", more[0]}, [](const std::string&) { return false; });
  ASSERT_EQ(named.status, 0) << named.shown;
  EXPECT_NE(named.shown.find("a?[2Jb/m.0001.dpx"), std::string::npos) << named.shown;
  size_t raw = 0;
  for (size_t at = named.shown.find("\033[2J"); at != std::string::npos; at = named.shown.find("\033[2J", at + 1)) ++raw;
  EXPECT_EQ(raw, 1u) << named.shown;
  EXPECT_NE(named.shown.find(evil + "/m_.mov"), std::string::npos) << named.shown;
}

// A terminal that can't move its cursor gets no status line and no escape
// sequences: only the log and the movie list, as in a file.
TEST(TerminalSession, DumbOrUnknownTerminalGetsNoEscapeSequences) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("s"), "s", 30, 64, 48);
  for (const char* term : {"dumb", static_cast<const char*>(nullptr)}) {
    const Session s = runOnTerminal({"convert", frames[0]}, [](const std::string&) { return false; }, term);
    EXPECT_EQ(s.status, 0) << s.shown;
    EXPECT_EQ(s.shown.find('\033'), std::string::npos) << (term ? term : "(no TERM)") << ": " << s.shown;
    EXPECT_EQ(s.shown.find("File 1 of 1"), std::string::npos) << s.shown;
    EXPECT_NE(s.shown.find(dir.file("s/s_.mov") + "\r\n"), std::string::npos) << s.shown;
    // verify's status line too.
    const Session v = runOnTerminal({"verify", dir.file("s/s_.mov"), "--frames", dir.file("s")},
                                    [](const std::string&) { return false; }, term);
    EXPECT_EQ(v.status, 0) << v.shown;
    EXPECT_EQ(v.shown.find('\033'), std::string::npos) << (term ? term : "(no TERM)") << ": " << v.shown;
    EXPECT_NE(v.shown.find("30 frames verified"), std::string::npos) << v.shown;
  }
}

}  // namespace
