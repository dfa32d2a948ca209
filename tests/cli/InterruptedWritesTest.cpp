// A write that can't finish -- the process killed with SIGKILL, a disk that
// fills up, a file size limit -- leaves the file that was at the path byte
// for byte (ffprobe still reads it), at most a temporary file beside it, no
// path of a non-movie on standard output, and a message naming the cause.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using clitest::Result;
using clitest::runProgram;
using testsupport::partialFiles;
using testsupport::shellQuote;
using testsupport::TempDir;

// A movie-sized job for each command, and a previous movie at its output.
class InterruptedWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    // Big enough frames that the writing takes a while: 2 MB each.
    frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", 60, 1024, 512);
    ASSERT_EQ(runProgram({"convert", "--reference", frames[0]}).status, 0);
    reference = dir.file("ref.mov");
    fs::rename(dir.file("seq/shot_.mov"), reference);
    fs::create_directory(dir.file("out"));
    // The previous movie: a small self-contained one of other frames.
    const auto small = testsupport::writeDpxSequence(dir.file("small"), "old", 2, 16, 8);
    ASSERT_EQ(runProgram({"convert", "-o", dir.file("out"), "--custom-name", "m", small[0]}).status, 0);
    target = dir.file("out/m_.mov");
    // Padded with a 'free' atom to 8 bytes short of a page: a header added
    // in place needs a page of its own, which a full tmpfs does not have.
    previous = testsupport::readFile(target);
    size_t pad = 4088 - previous.size() % 4096;
    if (pad < 8) pad += 4096;
    const std::vector<uint8_t> free = {0, 0, static_cast<uint8_t>(pad >> 8), static_cast<uint8_t>(pad), 'f', 'r', 'e', 'e'};
    previous.insert(previous.end(), free.begin(), free.end());
    previous.resize(previous.size() + pad - 8, 0);
    testsupport::writeFile(target, previous);
    ASSERT_EQ(testsupport::probeVideoFrameCount(target), 2);
  }

  // The command line of each command writing (or updating) target.
  std::vector<std::pair<std::string, std::vector<std::string>>> commands() const {
    return {
        {"convert", {"convert", "-o", dir.file("out"), "--custom-name", "m", frames[0]}},
        {"flatten", {"flatten", reference, target}},
        {"save", {"save", reference, target}},
    };
  }

  void expectPreviousIntact(const std::string& label) {
    EXPECT_EQ(testsupport::readFile(target), previous) << label;
    EXPECT_EQ(testsupport::probeVideoFrameCount(target), 2) << label;
  }

  TempDir dir;
  std::vector<std::string> frames;
  std::string reference, target;
  std::vector<uint8_t> previous;
};

// Killed while writing: the previous movie is untouched; only the temporary
// file is left beside it. The kill comes as soon as the temporary file is
// there, which for the small header of save may be after it is done:
// then the new movie must be whole.
TEST_F(InterruptedWrites, SigkillMidWriteLeavesThePreviousMovie) {
  int killedMidWrite = 0;
  for (const auto& [name, args] : commands()) {
    TempDir scratch;
    clitest::Child child(args, "", scratch.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline && ::kill(child.pid(), 0) == 0) {
      seen = !partialFiles(dir.file("out")).empty();
      if (!seen) std::this_thread::yield();
    }
    ::kill(child.pid(), SIGKILL);
    const Result r = child.wait();
    if (r.signal == SIGKILL) {
      ++killedMidWrite;
      expectPreviousIntact(name);
      const std::vector<std::string> left = partialFiles(dir.file("out"));
      EXPECT_LE(left.size(), 1u) << name;
      EXPECT_EQ(r.out, "") << name;
      // The next run onto the same movie clears away what the killed one
      // left, and says so.
      const Result again = runProgram(args);
      EXPECT_EQ(again.status, 0) << name << ": " << again.err;
      EXPECT_EQ(partialFiles(dir.file("out")), std::vector<std::string>{}) << name;
      for (const std::string& p : left) {
        EXPECT_NE(again.err.find("Removed " + p + ", left by an interrupted run"), std::string::npos)
            << name << ": " << again.err;
      }
    } else {
      EXPECT_EQ(r.status, 0) << name << ": " << r.err;
      EXPECT_EQ(testsupport::probeVideoFrameCount(target), 60) << name;
    }
    for (const std::string& p : partialFiles(dir.file("out"))) fs::remove(p);
    testsupport::writeFile(target, previous);
  }
  // Convert and flatten copy 120 MB: those are always caught part way.
  EXPECT_GE(killedMidWrite, 2);
}

// A file system without room for the new file (a tmpfs of its own in a
// mount namespace, filled up), and a file size limit below the new file's
// size: each command fails with the cause, prints no path and leaves the
// previous movie as it was; add-timecode updates in place and is held to
// the same.
TEST_F(InterruptedWrites, FullDiskAndFileSizeLimitLeaveThePreviousMovie) {
  auto cases = commands();
  cases.push_back({"add-timecode", {"add-timecode", target}});
  const std::string program = shellQuote(clitest::programPath());
  const std::string out = dir.file("out");
  const std::string saved = dir.file("previous.mov");
  testsupport::writeFile(saved, previous);

  for (const auto& [name, args] : cases) {
    std::string command = program;
    for (const std::string& a : args) command += " " + shellQuote(a);
    // Full disk: the tmpfs over out/ holds the previous movie and a filler
    // that takes the rest of its room.
    const std::string full =
        "mount -t tmpfs -o size=1m tmpfs " + shellQuote(out) + " || exit 99; cp " + shellQuote(saved) + " " +
        shellQuote(target) + " && dd if=/dev/zero of=" + shellQuote(out + "/filler") +
        " bs=4k 2>/dev/null; " + command + " >" + shellQuote(dir.file("stdout")) + " 2>" +
        shellQuote(dir.file("stderr")) + "; echo status=$?; cmp " + shellQuote(saved) + " " + shellQuote(target) +
        " && echo intact; ls -A " + shellQuote(out);
    std::string shown;
    testsupport::run("unshare -m sh -c " + shellQuote(full), &shown);
    if (shown.find("status=") == std::string::npos) {
      std::cout << "[ note ] no private tmpfs here: the full-disk case of " << name << " is not tried\n";
    } else {
      const auto err = testsupport::readFile(dir.file("stderr"));
      const std::string errText(err.begin(), err.end());
      EXPECT_NE(shown.find("status=1"), std::string::npos) << name << ": " << shown << errText;
      EXPECT_NE(shown.find("intact"), std::string::npos) << name << ": " << shown;
      EXPECT_EQ(shown.find(".seq2mov-partial-"), std::string::npos) << name << ": " << shown;
      EXPECT_NE(errText.find("no space left on device"), std::string::npos) << name << ": " << errText;
      EXPECT_TRUE(testsupport::readFile(dir.file("stdout")).empty()) << name;
    }
    expectPreviousIntact(name);

    // ulimit -f (KiB): the previous movie is 200 bytes, the new ones are
    // larger than 1 KiB.
    const std::string limited = "ulimit -f 1; exec " + command + " 2>" + shellQuote(dir.file("stderr"));
    std::string listed;
    const int status = testsupport::run("bash -c " + shellQuote(limited), &listed);
    const auto err = testsupport::readFile(dir.file("stderr"));
    const std::string errText(err.begin(), err.end());
    EXPECT_EQ(status, 1) << name << ": " << errText;
    EXPECT_EQ(listed, "") << name;
    EXPECT_NE(errText.find("file too large"), std::string::npos) << name << ": " << errText;
    expectPreviousIntact(name + " under ulimit -f");
    EXPECT_EQ(partialFiles(out), std::vector<std::string>{}) << name;
  }

  // A write into the movie that fails (EIO) is the movie's failure: no
  // frame is said to be unreadable for it.
  if (testsupport::run("strace -V >/dev/null 2>&1") == 0) {
    std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e inject=pwrite64:error=EIO:when=3 " +
                          program;
    const auto convert = commands().front().second;
    for (const std::string& a : convert) command += " " + shellQuote(a);
    std::string listed;
    const int status = testsupport::run(command + " 2>" + shellQuote(dir.file("stderr")), &listed);
    const auto err = testsupport::readFile(dir.file("stderr"));
    const std::string errText(err.begin(), err.end());
    EXPECT_EQ(status, 1) << errText;
    EXPECT_EQ(listed, "");
    EXPECT_NE(errText.find("can't write " + target + ": input/output error"), std::string::npos) << errText;
    EXPECT_EQ(errText.find("can't be read"), std::string::npos) << errText;
    expectPreviousIntact("convert with a failed write");
    EXPECT_EQ(partialFiles(out), std::vector<std::string>{});
  }
}

// A conversion short of frames (one became unreadable) does not replace a
// whole movie made earlier: that one stays, and the run says why. Where
// nothing was at the path, the short movie is kept and reported as partial.
TEST(ShortMovies, AShortMovieReplacesNothing) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", 4);
  ASSERT_EQ(runProgram({"convert", frames[0]}).status, 0);
  const std::string movie = dir.file("seq/shot_.mov");
  const auto whole = testsupport::readFile(movie);
  fs::resize_file(frames[2], 8192 + 10);  // its header is whole, its pixels are not
  const Result r = runProgram({"convert", frames[0]});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(movie + ": not written: the frames end before " + fs::path(frames[2]).filename().string() +
                       " is shorter than its header says; the file that was at the path is kept"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(testsupport::readFile(movie), whole);
  EXPECT_EQ(testsupport::probeVideoFrameCount(movie), 4);
  EXPECT_EQ(partialFiles(dir.file("seq")), std::vector<std::string>{});

  fs::remove(movie);
  const Result fresh = runProgram({"convert", frames[0]});
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.out, "");
  EXPECT_NE(fresh.err.find(movie + ": holds 2 of 4 frames: it ends before"), std::string::npos) << fresh.err;
  EXPECT_EQ(testsupport::probeVideoFrameCount(movie), 2);
}

// Another program replaces the movie the moment it is in place (a shim
// preloaded into the program does it, after the last step of putting the
// movie there): reading the movie back notices that the file at the path is
// no longer the one written, so the run does not list it as its movie.
TEST(ReadBack, AMovieReplacedRightAfterItWasWrittenIsNotTakenForIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a preloaded library can't come before the AddressSanitizer runtime";
#else
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", 3);
  const auto other = testsupport::writeDpxSequence(dir.file("other"), "o", 3);
  ASSERT_EQ(runProgram({"convert", other[0]}).status, 0);
  const std::string movie = dir.file("seq/shot_.mov");
  const std::string replacement = dir.file("other/o_.mov");
  std::string out;
  const int status = testsupport::run(
      "SEQ2MOV_TEST_REPLACE_TARGET=" + shellQuote(movie) + " SEQ2MOV_TEST_REPLACE_WITH=" + shellQuote(replacement) +
          " LD_PRELOAD=" + shellQuote(SEQ2MOV_REPLACE_SHIM) + " " + shellQuote(clitest::programPath()) +
          " convert " + shellQuote(frames[0]) + " 2>" + shellQuote(dir.file("err")),
      &out);
  const auto err = testsupport::readFile(dir.file("err"));
  const std::string errText(err.begin(), err.end());
  EXPECT_FALSE(fs::exists(replacement)) << "the shim did not run";
  EXPECT_EQ(status, 1) << errText;
  EXPECT_EQ(out, "");
  EXPECT_NE(errText.find(movie + ": was replaced by another program after this run wrote it"), std::string::npos)
      << errText;
#endif
}

// A frame that can't be read is named as a read failure with its cause,
// not as "no permission to write". Run as an unprivileged user (root reads
// a chmod-000 file), which needs setpriv and a root test run.
TEST(ReadFailures, AnUnreadableFrameIsNamedWithItsCause) {
  if (::geteuid() != 0 || testsupport::run("command -v setpriv >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and setpriv to run the program as another user";
  }
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "f", 3);
  fs::permissions(dir.file("seq"), fs::perms::all);
  ASSERT_EQ(runProgram({"convert", "--reference", frames[0]}).status, 0);
  fs::permissions(dir.file("seq/f_.mov"), fs::perms::owner_all | fs::perms::others_read);
  fs::permissions(frames[1], fs::perms::none);
  std::string out;
  const int status = testsupport::run(
      "setpriv --reuid=65534 --regid=65534 --clear-groups " + shellQuote(clitest::programPath()) + " flatten " +
          shellQuote(dir.file("seq/f_.mov")) + " " + shellQuote(dir.file("seq/flat.mov")) + " 2>&1",
      &out);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("permission denied reading " + frames[1]), std::string::npos) << out;
  EXPECT_EQ(out.find("no permission to write"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir.file("seq/flat.mov")));
  EXPECT_EQ(partialFiles(dir.file("seq")), std::vector<std::string>{});
}

}  // namespace
