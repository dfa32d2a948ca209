// A movie knows whether it is whole: a conversion stopped by SIGTERM keeps
// its movie where nothing was, and the movie says (inspect, verify, the
// manifest) that it holds only part of its sequence; a rerun with -n makes
// it whole; a stop during a rerun never costs the whole movie that was
// there. Damaged frames (named like the sequence's frames, but unreadable)
// fail the sequence and leave the movie at the path as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::shellQuote;
using testsupport::TempDir;

#ifndef SEQ2MOV_SIGNAL_SHIM
#define SEQ2MOV_SIGNAL_SHIM ""
#endif

constexpr int kFrames = 30;
constexpr int kStopAt = 10;  // the frame (from 0) being added when SIGTERM arrives

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome shell(const std::string& command, const TempDir& scratch) {
  Outcome r;
  r.status = testsupport::run(command + " 2>" + shellQuote(scratch.file("err")), &r.out);
  const auto err = readFile(scratch.file("err"));
  r.err.assign(err.begin(), err.end());
  return r;
}

Outcome seq2mov(const std::string& args, const TempDir& scratch) {
  return shell(shellQuote(clitest::programPath()) + " " + args, scratch);
}

// convert ARGS, sent SIGTERM (by the preloaded shim) while the frame
// signalFrame is being added: the second time it is opened, discovery's
// look at it being the first.
Outcome convertStopped(const std::string& signalFrame, const std::string& args, const TempDir& scratch) {
  return shell("ASAN_OPTIONS=verify_asan_link_order=0 SEQ2MOV_TEST_SIGNAL_FILE=" + shellQuote(signalFrame) +
                   " SEQ2MOV_TEST_SIGNAL_AT_OPEN=2 LD_PRELOAD=" + shellQuote(SEQ2MOV_SIGNAL_SHIM) + " " +
                   shellQuote(clitest::programPath()) + " convert " + args,
               scratch);
}

nlohmann::json inspectJson(const std::string& movie, const TempDir& scratch) {
  const Outcome r = seq2mov("inspect --json " + shellQuote(movie), scratch);
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Completeness, AStoppedMovieSaysItIsShortAndARerunWithKeepMakesItWhole) {
  if (std::string(SEQ2MOV_SIGNAL_SHIM).empty()) GTEST_SKIP() << "the signal shim was not built";
  TempDir dir, scratch;
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", kFrames, 64, 48);
  const std::string movie = dir.file("seq/shot_.mov");

  const Outcome stopped = convertStopped(frames[kStopAt], "--checksums " + shellQuote(frames[0]), scratch);
  ASSERT_EQ(stopped.status, 130) << stopped.err;
  ASSERT_TRUE(fs::exists(movie)) << stopped.err;
  const int held = testsupport::probeVideoFrameCount(movie);
  ASSERT_GE(held, kStopAt + 1);
  ASSERT_LT(held, kFrames) << "the stop came after the last frame";
  const std::string heldText = std::to_string(held) + " of ";

  const nlohmann::json j = inspectJson(movie, scratch);
  EXPECT_EQ(j["complete"], false);
  EXPECT_EQ(j["sequenceFrameCount"], kFrames);
  EXPECT_EQ(j["frameCount"], held);
  const Outcome text = seq2mov("inspect " + shellQuote(movie), scratch);
  EXPECT_TRUE(contains(text.out, "stopped: " + heldText + std::to_string(kFrames) + " frames")) << text.out;
  const std::string manifest = [&] {
    const auto bytes = readFile(movie + ".md5");
    return std::string(bytes.begin(), bytes.end());
  }();
  EXPECT_TRUE(contains(manifest, "\n# sequence frames: " + std::to_string(kFrames) + " ")) << manifest;

  // Every frame it holds matches, and still it is not the sequence.
  const std::string holds = "holds " + heldText + "the sequence's " + std::to_string(kFrames) + " frames";
  for (const std::string& against : {std::string(), " --frames " + shellQuote(dir.file("seq"))}) {
    SCOPED_TRACE(against);
    const Outcome v = seq2mov("verify " + shellQuote(movie) + against, scratch);
    EXPECT_EQ(v.status, 1) << v.out << v.err;
    EXPECT_TRUE(contains(v.out, holds)) << v.out;
  }
  const Outcome vj = seq2mov("verify --json " + shellQuote(movie), scratch);
  EXPECT_EQ(nlohmann::json::parse(vj.out, nullptr, false)["complete"], false) << vj.out;

  // A -n run that can't make it whole (a frame unreadable while copied)
  // fails, and leaves the stopped movie as it was.
  if (fs::exists("/usr/bin/strace")) {
    const auto stoppedBytes = readFile(movie);
    const Outcome failed = shell("ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -qq -o /dev/null -P " +
                                     shellQuote(frames[kFrames - 2]) +
                                     " -e inject=pread64,read,copy_file_range,sendfile,splice:error=EIO:when=2+ " +
                                     shellQuote(clitest::programPath()) + " convert -n " + shellQuote(frames[0]),
                                 scratch);
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_FALSE(contains(failed.err, "kept;")) << failed.err;
    EXPECT_TRUE(contains(failed.err, fs::path(frames[kFrames - 2]).filename().string() + " can't be read"))
        << failed.err;
    EXPECT_TRUE(readFile(movie) == stoppedBytes);
  }

  // -n keeps only a whole movie: this one is made again, whole.
  const Outcome rerun = seq2mov("convert -n --checksums " + shellQuote(frames[0]), scratch);
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_FALSE(contains(rerun.err, "kept")) << rerun.err;
  EXPECT_EQ(testsupport::probeVideoFrameCount(movie), kFrames);
  const nlohmann::json whole = inspectJson(movie, scratch);
  EXPECT_EQ(whole["complete"], true);
  EXPECT_EQ(whole["sequenceFrameCount"], kFrames);
  EXPECT_EQ(seq2mov("verify " + shellQuote(movie), scratch).status, 0);

  // ... and a whole one is kept, byte for byte.
  const auto wholeBytes = readFile(movie);
  const Outcome again = seq2mov("convert -n --checksums " + shellQuote(frames[0]), scratch);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.err, "already there, kept")) << again.err;
  EXPECT_TRUE(readFile(movie) == wholeBytes);
}

// A stop during a rerun puts the stopped movie only where nothing was or
// where a stopped movie of this program is; a whole movie, a movie made
// elsewhere and any other file stay byte for byte, with their manifests.
TEST(Completeness, AStopDuringARerunNeverReplacesAWholeMovieOrAnyOtherFile) {
  if (std::string(SEQ2MOV_SIGNAL_SHIM).empty()) GTEST_SKIP() << "the signal shim was not built";
  enum class There { wholeMovie, otherProgramsMovie, otherFile, stoppedMovie };
  const struct Case {
    const char* what;
    There there;
  } cases[] = {
      {"a whole movie of this program", There::wholeMovie},
      {"a movie made by ffmpeg", There::otherProgramsMovie},
      {"a file that is no movie", There::otherFile},
      {"a stopped movie of this program", There::stoppedMovie},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, scratch;
    const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", kFrames, 64, 48);
    const std::string movie = dir.file("seq/shot_.mov");
    const std::string manifest = movie + ".md5";
    switch (c.there) {
      case There::wholeMovie:
        ASSERT_EQ(seq2mov("convert --checksums " + shellQuote(frames[0]), scratch).status, 0);
        break;
      case There::otherProgramsMovie:
        ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=24 "
                                   "-frames:v 3 -c:v r10k " + shellQuote(movie)),
                  0);
        testsupport::writeFile(manifest, {'#', '\n'});
        break;
      case There::otherFile:
        testsupport::writeFile(movie, {'n', 'o', 't', 'e', '\n'});
        testsupport::writeFile(manifest, {'#', '\n'});
        break;
      case There::stoppedMovie:
        ASSERT_EQ(convertStopped(frames[kStopAt + 5], "--checksums " + shellQuote(frames[0]), scratch).status, 130);
        break;
    }
    const auto movieBefore = readFile(movie);
    const auto manifestBefore = readFile(manifest);

    const Outcome stopped = convertStopped(frames[kStopAt], "--checksums " + shellQuote(frames[0]), scratch);
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_EQ(testsupport::partialFiles(dir.path()), std::vector<std::string>{});
    if (c.there == There::stoppedMovie) {
      // The newer stopped movie takes the older one's place, manifest and all.
      EXPECT_FALSE(readFile(movie) == movieBefore);
      EXPECT_EQ(inspectJson(movie, scratch)["complete"], false);
      EXPECT_FALSE(readFile(manifest) == manifestBefore);
      continue;
    }
    EXPECT_TRUE(readFile(movie) == movieBefore);
    EXPECT_TRUE(readFile(manifest) == manifestBefore);
    EXPECT_TRUE(contains(stopped.err, "the stopped movie is dropped, and the file that was at the path is left as it was"))
        << stopped.err;
    EXPECT_EQ(stopped.out, "");
  }
}

// The same with the signal from outside, wherever in the rerun it lands:
// every movie is whole afterwards, and each one the rerun did not list is
// the one that was there, byte for byte.
TEST(Completeness, ATermAnywhereInARerunLeavesEveryMovieWhole) {
  TempDir dir, scratch;
  constexpr int kSequences = 80;
  constexpr int kSequenceFrames = 10;
  const std::string input = testsupport::linkedSequences(dir.path(), kSequences, kSequenceFrames);
  const auto movieOf = [&dir](int s) { return dir.file("s" + std::to_string(s) + "/f_.mov"); };
  ASSERT_EQ(clitest::runProgram({"convert", "-q", "--no-sync", "-"}, input).status, 0);
  std::vector<std::vector<uint8_t>> before;
  for (int s = 0; s < kSequences; ++s) before.push_back(readFile(movieOf(s)));

  clitest::Child child({"convert", "-"}, input, scratch.path());
  const auto listedSoFar = [&scratch] {
    const auto bytes = readFile(scratch.file(".stdout"));
    return std::string(bytes.begin(), bytes.end());
  };
  ASSERT_TRUE(clitest::waitUntil([&] { return listedSoFar().find('\n') != std::string::npos; }));
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const clitest::Result r = child.wait();
  ASSERT_EQ(r.status, 130) << r.err;
  const std::vector<std::string> listed = clitest::lines(r.out);
  ASSERT_LT(listed.size(), static_cast<size_t>(kSequences)) << "the rerun ended before the signal";
  for (int s = 0; s < kSequences; ++s) {
    const bool relisted = static_cast<size_t>(s) < listed.size();
    if (relisted) {
      EXPECT_EQ(listed[static_cast<size_t>(s)], movieOf(s));
      EXPECT_EQ(testsupport::probeVideoFrameCount(movieOf(s)), kSequenceFrames) << movieOf(s);
    } else {
      EXPECT_TRUE(readFile(movieOf(s)) == before[static_cast<size_t>(s)]) << movieOf(s);
    }
  }
  EXPECT_EQ(testsupport::partialFiles(dir.path()), std::vector<std::string>{});
}

// Files named as frames of the sequence that can't be read as frames fail
// it, by name, whether found so at discovery or while being copied; the
// movie at the path stays as it was. Without the damage the same sequence
// converts whole.
TEST(Completeness, DamagedFramesFailTheSequenceAndLeaveThePreviousMovie) {
  const bool haveStrace = fs::exists("/usr/bin/strace");
  const struct Case {
    const char* what;
    const char* damage;     // a shell command on the frame ($F), or none
    const char* injection;  // strace's read failure on the frame, or none
    const char* says;
  } cases[] = {
      {"cut short", "truncate -s 4000 \"$F\"", nullptr, "smaller than its frame's pixel data"},
      {"empty", ": > \"$F\"", nullptr, "not a DPX or Cineon file (it begins 0x00000000)"},
      {"unreadable at discovery", nullptr, "pread64:error=EIO:when=1", "can't be read: input/output error"},
      {"unreadable while copied", nullptr, "pread64,read,copy_file_range,sendfile,splice:error=EIO:when=2+", "can't be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.injection != nullptr && !haveStrace) continue;
    TempDir dir, scratch;
    const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", 8, 64, 48);
    const std::string movie = dir.file("seq/shot_.mov");
    // The previous movie: of other frames, so that a new one would differ.
    TempDir other;
    const auto otherFrames = testsupport::writeDpxSequence(other.file("seq"), "shot", 3, 64, 48);
    ASSERT_EQ(seq2mov("convert -o " + shellQuote(dir.file("seq")) + " " + shellQuote(otherFrames[0]), scratch).status, 0);
    const auto before = readFile(movie);
    const std::string damaged = frames[4];

    Outcome r;
    if (c.damage != nullptr) {
      ASSERT_EQ(testsupport::run("F=" + shellQuote(damaged) + "; " + c.damage), 0);
      r = seq2mov("convert --progress json " + shellQuote(frames[0]), scratch);
    } else {
      r = shell("ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -qq -o /dev/null -P " + shellQuote(damaged) +
                    " -e inject=" + c.injection + " " + shellQuote(clitest::programPath()) +
                    " convert --progress json " + shellQuote(frames[0]),
                scratch);
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "seq2mov: ")) << r.err;
    EXPECT_TRUE(contains(r.err, fs::path(damaged).filename().string())) << r.err;
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_FALSE(contains(r.err, "missing")) << r.err;
    EXPECT_FALSE(contains(r.err, "\"status\":\"written\"")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(readFile(movie) == before);
  }
}

// A movie made elsewhere has no record: neither whole nor short.
TEST(Completeness, AMovieMadeElsewhereSaysNothingOfItsSequence) {
  TempDir dir, scratch;
  const std::string movie = dir.file("ff.mov");
  ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=24 "
                             "-frames:v 3 -c:v r10k " + shellQuote(movie)),
            0);
  const nlohmann::json j = inspectJson(movie, scratch);
  EXPECT_TRUE(j.contains("complete") && j["complete"].is_null()) << j.dump();
  EXPECT_TRUE(j.contains("sequenceFrameCount") && j["sequenceFrameCount"].is_null()) << j.dump();
  const Outcome text = seq2mov("inspect " + shellQuote(movie), scratch);
  EXPECT_FALSE(contains(text.out, "Sequence:")) << text.out;
}

}  // namespace
