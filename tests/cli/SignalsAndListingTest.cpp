// How a conversion ends when it is told to (SIGTERM, SIGHUP), when nobody
// reads its list any more (a closed pipe), and what the list holds: each
// movie as soon as it is whole, NUL-separated on request, never a path that
// two sequences would share or that could not be made absolute.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using clitest::Result;
using clitest::lines;
using clitest::runProgram;
using testsupport::partialFiles;
using testsupport::shellQuote;
using testsupport::TempDir;

std::string slurp(const std::string& path) {
  const auto bytes = testsupport::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// SIGTERM (a render farm's job killed) and SIGHUP (a closed ssh session) end
// a run as Ctrl-C does: the movie in hand is finished and listed, no other
// sequence starts, exit 130. Each movie was listed as soon as it was whole.
TEST(Signals, TermAndHupFinishTheMovieInHandAndExit130) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    TempDir dir, scratch;
    constexpr int kSequences = 300;
    constexpr int kFrames = 10;
    const std::string input = testsupport::linkedSequences(dir.path(), kSequences, kFrames);
    clitest::Child child({"convert", "-"}, input, scratch.path());
    // The first movie is listed while the run goes on, and is whole then.
    ASSERT_TRUE(clitest::waitUntil([&] { return slurp(scratch.file(".stdout")).find('\n') != std::string::npos; }));
    const std::string first = lines(slurp(scratch.file(".stdout")))[0];
    EXPECT_EQ(first, dir.file("s0/f_.mov"));
    EXPECT_EQ(testsupport::probeVideoFrameCount(first), kFrames);
    ASSERT_EQ(::kill(child.pid(), sig), 0);
    const Result r = child.wait();
    ASSERT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find(std::string("SIG") + sigabbrev_np(sig) + " received: stopping after the current frame"),
              std::string::npos)
        << r.err;
    const std::vector<std::string> movies = lines(r.out);
    ASSERT_GE(movies.size(), 1u);
    ASSERT_LT(movies.size(), static_cast<size_t>(kSequences)) << "the run ended before the signal";
    for (size_t i = 0; i < movies.size(); ++i) EXPECT_EQ(movies[i], dir.file("s" + std::to_string(i) + "/f_.mov"));
    // The one in hand may be short, and plays.
    const int frames = testsupport::probeVideoFrameCount(movies.back());
    EXPECT_GE(frames, 1) << movies.back();
    EXPECT_LE(frames, kFrames) << movies.back();
    EXPECT_FALSE(fs::exists(dir.file("s" + std::to_string(movies.size()) + "/f_.mov")));
    EXPECT_EQ(partialFiles(dir.path()), std::vector<std::string>{});
  }
}

// A second signal ends the program at once; the movie it was writing is
// dropped and the file at its path is the one that was there before. The
// program is held (SIGSTOP) while both signals arrive, so that they are
// taken one after the other whatever the machine's speed.
TEST(Signals, ASecondSignalEndsAtOnceLeavingThePreviousMovie) {
  TempDir dir, scratch;
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "long", 20, 1024, 1024);
  const Result made = runProgram({"convert", frames[0]});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string movie = dir.file("seq/long_.mov");
  const auto before = testsupport::readFile(movie);
  clitest::Child child({"convert", frames[0]}, "", scratch.path());
  ASSERT_TRUE(clitest::waitUntil([&] { return !partialFiles(dir.path()).empty(); }));
  ASSERT_EQ(::kill(child.pid(), SIGSTOP), 0);
  ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  ASSERT_EQ(::kill(child.pid(), SIGCONT), 0);
  const Result r = child.wait();
  EXPECT_EQ(r.signal, SIGTERM) << r.status << " " << r.err;
  EXPECT_NE(r.err.find("stopping after the current frame"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testsupport::readFile(movie), before);
  EXPECT_EQ(testsupport::probeVideoFrameCount(movie), 20);
  EXPECT_EQ(partialFiles(dir.path()), std::vector<std::string>{});
}

// The movie commands have nothing to stop: a signal ends them at once, and
// what they were writing is dropped.
TEST(Signals, ASignalEndsFlattenAtOnceLeavingThePreviousFile) {
  TempDir dir, scratch;
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "f", 20, 1024, 1024);
  ASSERT_EQ(runProgram({"convert", "--reference", frames[0]}).status, 0);
  testsupport::writeFile(dir.file("flat.mov"), {'o', 'l', 'd'});
  clitest::Child child({"flatten", dir.file("seq/f_.mov"), dir.file("flat.mov")}, "", scratch.path());
  ASSERT_TRUE(clitest::waitUntil([&] { return !partialFiles(dir.path()).empty(); }));
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const Result r = child.wait();
  EXPECT_EQ(r.signal, SIGTERM) << r.status << " " << r.err;
  EXPECT_EQ(testsupport::readFile(dir.file("flat.mov")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(partialFiles(dir.path()), std::vector<std::string>{});
}

// A closed standard output (the next step of the pipeline ended) is a clear
// failure: no SIGPIPE half way through a movie, no further sequence.
TEST(Listing, AClosedPipeStopsTheRunWithAMessage) {
  TempDir dir, scratch;
  const std::string input = testsupport::linkedSequences(dir.path(), 50, 3);
  testsupport::writeFile(scratch.file("in"), std::vector<uint8_t>(input.begin(), input.end()));
  const std::string cmd = "exec 3>&1; " + shellQuote(clitest::programPath()) + " convert - <" +
                          shellQuote(scratch.file("in")) + " 2>" + shellQuote(scratch.file("err")) +
                          " | (exec 0<&-; sleep 0); echo ${PIPESTATUS[0]}";
  std::string out;
  testsupport::run("bash -c " + shellQuote(cmd), &out);
  const std::string err = slurp(scratch.file("err"));
  EXPECT_EQ(out, "1\n") << err;
  EXPECT_NE(err.find("can't write standard output: broken pipe"), std::string::npos) << err;
  EXPECT_EQ(partialFiles(dir.path()), std::vector<std::string>{});
  // Every movie made is whole; the run did not go on to the end.
  int made = 0;
  for (int s = 0; s < 50; ++s) {
    const std::string movie = dir.file("s" + std::to_string(s) + "/f_.mov");
    if (!fs::exists(movie)) continue;
    ++made;
    EXPECT_EQ(testsupport::probeVideoFrameCount(movie), 3) << movie;
  }
  EXPECT_LT(made, 50);
}

TEST(Listing, Print0EndsEachPathWithANul) {
  TempDir dir;
  const auto a = testsupport::writeDpxSequence(dir.file("a"), "a", 2);
  const auto b = testsupport::writeDpxSequence(dir.file("b\nnewline"), "b", 2);
  const Result r = runProgram({"convert", "--print0", a[0], b[0]});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir.file("a/a_.mov") + '\0' + dir.file("b\nnewline/b_.mov") + '\0');
  // The same list read back from standard input, as find -print0 gives it.
  const Result again = runProgram({"convert", "--print0", "-"}, a[0] + '\0' + b[0] + '\0');
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, r.out);
  EXPECT_EQ(again.err.find("holds a newline"), std::string::npos) << again.err;
  // Listed one per line, such a path reads as two: the run says so, and
  // how to get a list that can be read back.
  const Result lined = runProgram({"convert", a[0], b[0]});
  ASSERT_EQ(lined.status, 0) << lined.err;
  EXPECT_EQ(lined.out, dir.file("a/a_.mov") + '\n' + dir.file("b\nnewline/b_.mov") + '\n');
  EXPECT_NE(lined.err.find("seq2mov: " + dir.file("b\\nnewline/b_.mov") +
                           ": the movie path holds a newline, so its line on standard output reads as two; "
                           "--print0 ends each path with a NUL byte instead"),
            std::string::npos)
      << lined.err;
  EXPECT_EQ(lined.err.find(dir.file("a/a_.mov")), std::string::npos) << lined.err;
}

// Frames of one name in two reels, one output folder: the later sequence
// is refused instead of replacing the earlier one's movie.
TEST(Listing, ASecondSequenceForTheSameMovieIsRefused) {
  TempDir dir;
  const auto a = testsupport::writeDpxSequence(dir.file("reel1"), "frame_", 3);
  const auto b = testsupport::writeDpxSequence(dir.file("reel2"), "frame_", 2);
  fs::create_directory(dir.file("out"));
  const Result r = runProgram({"convert", "-o", dir.file("out"), a[0], b[0]});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string movie = dir.file("out/frame__.mov");
  EXPECT_EQ(lines(r.out), std::vector<std::string>{movie});
  EXPECT_NE(r.err.find(movie + ": is the movie of " + a[0] + ", made earlier in this run; " + b[0] +
                       " is not converted"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(testsupport::probeVideoFrameCount(movie), 3);
}

TEST(Paths, NamesThatAreNotNamesAndPathsBeyondTheLimitAreRefused) {
  TempDir dir;
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", 2);
  const Result slash = runProgram({"convert", "--custom-name", "../../x", frames[0]});
  EXPECT_EQ(slash.status, 2);
  EXPECT_NE(slash.err.find("the custom movie name \"../../x\" holds a '/'"), std::string::npos) << slash.err;
  EXPECT_FALSE(fs::exists(dir.file("x_.mov")));

  // A working folder deeper than PATH_MAX: the relative frame path can't be
  // made absolute, and no movie goes anywhere else instead.
  const std::string level(200, 'd');
  std::string script = "cd " + shellQuote(dir.path()) + " && for i in $(seq 25); do mkdir " + level + " && cd " +
                       level + " || exit 9; done; cp " + shellQuote(frames[0]) + " " + shellQuote(frames[1]) +
                       " . && " + shellQuote(clitest::programPath()) + " convert shot.0001.dpx 2>&1; echo status=$?";
  std::string out;
  testsupport::run("bash -c " + shellQuote(script), &out);
  EXPECT_NE(out.find("shot.0001.dpx: can't use: file name too long"), std::string::npos) << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists("/shot_.mov"));
  testsupport::run("rm -rf " + shellQuote(dir.file(level)));
}

}  // namespace
