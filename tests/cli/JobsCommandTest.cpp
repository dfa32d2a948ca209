// convert -j: several sequences at a time make the same movies as one at a
// time, each listed once when it is done; failures, the exit status and
// Ctrl-C behave as in a run of one job.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "support/MovieBytes.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using clitest::Result;
using clitest::lines;
using clitest::runProgram;
using testsupport::TempDir;
using testsupport::withoutTimes;

namespace {

class JobsCommand : public testing::Test {
 protected:
  TempDir dir;

  // Sequences s0 ... of different lengths and sizes, one folder each.
  std::vector<std::string> makeSequences(int count) {
    std::vector<std::string> starts;
    for (int s = 0; s < count; ++s) {
      const auto files = testsupport::writeDpxSequence(dir.file("s" + std::to_string(s)), "shot", 3 + s % 4,
                                                       16 + 8 * static_cast<uint32_t>(s % 3), 12);
      starts.push_back(files.front());
    }
    return starts;
  }
};

TEST_F(JobsCommand, SameMoviesAsOneAtATimeEachListedOnce) {
  const std::vector<std::string> starts = makeSequences(7);
  for (const bool reference : {false, true}) {
    SCOPED_TRACE(reference ? "reference" : "self-contained");
    std::map<std::string, std::vector<uint8_t>> byName[2];
    int run = 0;
    for (const char* jobs : {"1", "4"}) {
      const std::string out = dir.file(std::string("out") + jobs + (reference ? "r" : "s"));
      std::filesystem::create_directory(out);
      std::vector<std::string> args = {"convert", "-j", jobs, "--name", "folder", "-o", out,
                                       reference ? "--reference" : "--self-contained"};
      args.insert(args.end(), starts.begin(), starts.end());
      const Result r = runProgram(args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::string> listed = lines(r.out);
      std::sort(listed.begin(), listed.end());
      std::vector<std::string> expected;
      for (size_t s = 0; s < starts.size(); ++s) expected.push_back(out + "/s" + std::to_string(s) + "_.mov");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(listed, expected) << "every movie once, whatever the order they ended in";
      for (const std::string& movie : expected) {
        byName[run][std::filesystem::path(movie).filename()] = withoutTimes(testsupport::readFile(movie));
      }
      ++run;
    }
    EXPECT_EQ(byName[0], byName[1]);
  }
  // ffmpeg reads a movie made with several jobs to its frame count.
  EXPECT_EQ(testsupport::probeVideoFrameCount(dir.file("out4s/s6_.mov")), 3 + 6 % 4);
}

TEST_F(JobsCommand, FailuresAndTheExitStatusAsWithOneJob) {
  std::vector<std::string> starts = makeSequences(4);
  // Two sequences end early at a frame of another size; each logs why.
  for (const int s : {1, 3}) {
    testsupport::SyntheticFrameOptions o;
    o.width = 40;
    o.height = 30;
    testsupport::writeSyntheticDpx(dir.file("s" + std::to_string(s) + "/shot.0002.dpx"), o);
  }
  starts.push_back(dir.file("nothing-here.dpx"));
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  std::vector<std::string> args = {"convert", "-j", "0", "--name", "folder", "-o", out};
  args.insert(args.end(), starts.begin(), starts.end());
  const Result r = runProgram(args);
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<std::string> listed = lines(r.out);
  std::sort(listed.begin(), listed.end());
  // Only the movies written whole are listed.
  EXPECT_EQ(listed, (std::vector<std::string>{out + "/s0_.mov", out + "/s2_.mov"}));
  EXPECT_NE(r.err.find(out + "/s1_.mov: holds 1 of"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(out + "/s3_.mov: holds 1 of"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing-here.dpx: no DPX or Cineon frame sequence found"), std::string::npos) << r.err;
  // Lines from different jobs never run into one another: no message starts
  // in the middle of a line.
  for (const std::string& line : lines(r.err)) {
    EXPECT_EQ(line.find("seq2mov: ", 1), std::string::npos) << "two messages on one line: " << line;
    EXPECT_EQ(line.find("Frame #", 1), std::string::npos) << "two messages on one line: " << line;
  }
  EXPECT_EQ(runProgram({"convert", "-j", "-1", starts[0]}).status, 2);
  EXPECT_EQ(runProgram({"convert", "--jobCount", "-2", starts[0]}).status, 2);
}

TEST_F(JobsCommand, CtrlCStopsEveryJobAndStartsNoOtherSequence) {
  constexpr int kSequences = 400;
  constexpr int kFrames = 10;
  const std::string input = testsupport::linkedSequences(dir.path(), kSequences, kFrames);
  TempDir scratch;
  // Given as arguments, the list is known whole, so the sequences never
  // started can be counted (a list on standard input is not read after a
  // stop).
  std::vector<std::string> args = {"convert", "-j", "4"};
  for (const std::string& path : lines(input)) args.push_back(path);
  clitest::Child child(args, "", scratch.path());
  (void)clitest::waitUntil([&] { return std::filesystem::exists(dir.file("s4/f_.mov")); });
  ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
  const Result r = child.wait();
  ASSERT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("stopping after the current frame"), std::string::npos) << r.err;

  const std::vector<std::string> movies = lines(r.out);
  ASSERT_GE(movies.size(), 1u);
  ASSERT_LT(movies.size(), static_cast<size_t>(kSequences)) << "the run ended before the interrupt";
  const std::set<std::string> listed(movies.begin(), movies.end());
  EXPECT_EQ(listed.size(), movies.size()) << "a movie listed twice";
  // Every movie made is listed and readable; at most one per job is short,
  // and no sequence was started after the stop.
  int made = 0;
  int shorter = 0;
  for (int s = 0; s < kSequences; ++s) {
    const std::string movie = dir.file("s" + std::to_string(s) + "/f_.mov");
    if (!std::filesystem::exists(movie)) continue;
    ++made;
    EXPECT_EQ(listed.count(movie), 1u) << movie;
    const int frames = testsupport::probeVideoFrameCount(movie);
    EXPECT_GE(frames, 1) << movie;
    EXPECT_LE(frames, kFrames) << movie;
    shorter += frames < kFrames ? 1 : 0;
  }
  EXPECT_EQ(made, static_cast<int>(movies.size()));
  EXPECT_LE(shorter, 4);
  // The sequences never started are counted (a job stopped before its first
  // frame made no movie either).
  const size_t at = r.err.find("seq2mov: stopped: ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const int notConverted = std::stoi(r.err.substr(at + 18));
  EXPECT_GT(notConverted, 0);
  EXPECT_LE(notConverted, kSequences - made) << r.err;
}

}  // namespace
