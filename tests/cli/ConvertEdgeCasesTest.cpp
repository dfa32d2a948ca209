// seq2mov convert where the movie can't go where it was asked to: the root
// folder named by an empty target folder, a folder that can't be written,
// a "folder" that is a regular file, a disk that fills up. Each gives exit
// status 1 and a one-line summary, and touches no file but the movie.
//
// Tests run as root, for whom permissions don't bite: a read-only or a tiny
// file system is mounted in a private mount namespace of the program's own
// (unshare -m), which nobody else sees and which ends with the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

using testsupport::shellQuote;
using testsupport::TempDir;
using clitest::lines;

namespace {

namespace fs = std::filesystem;

// Every file under root with its bytes, to show that a run changed nothing.
std::map<std::string, std::vector<uint8_t>> snapshot(const std::string& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[e.path().string()] = testsupport::readFile(e.path().string());
  }
  return files;
}

// Runs seq2mov in a mount namespace of its own after mounting a tmpfs with
// the given options on mountPoint, then the shell command afterwards (whose
// output follows the program's); standard error is kept in errFile. The
// status is the program's.
clitest::Result runWithPrivateMount(const std::string& mountOptions, const std::string& mountPoint,
                                    const std::vector<std::string>& args, const std::string& errFile,
                                    const std::string& afterwards = "true") {
  std::string script = "mount -t tmpfs -o " + mountOptions + " tmpfs " + shellQuote(mountPoint) + " || exit 99; " +
                       shellQuote(clitest::programPath());
  for (const std::string& a : args) script += " " + shellQuote(a);
  script += " 2>" + shellQuote(errFile) + "; status=$?; " + afterwards + "; exit $status";
  clitest::Result r;
  r.status = testsupport::run("unshare -m sh -c " + shellQuote(script), &r.out);
  const std::vector<uint8_t> err = testsupport::readFile(errFile);
  r.err.assign(err.begin(), err.end());
  return r;
}

bool privateMountsWork(const TempDir& scratch) {
  fs::create_directory(scratch.file("probe"));
  return testsupport::run("unshare -m sh -c " +
                          shellQuote("mount -t tmpfs -o ro tmpfs " + shellQuote(scratch.file("probe"))) +
                          " >/dev/null 2>&1") == 0;
}

class ConvertEdgeCases : public ::testing::Test {
 protected:
  void SetUp() override { frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", 3, 64, 48); }
  TempDir dir, scratch;
  std::vector<std::string> frames;
};

// An empty target folder names the root folder. The movie name is longer
// than a file name may be, so the path chosen shows in the message while
// nothing is written into "/".
TEST_F(ConvertEdgeCases, EmptyTargetFolderNamesTheRootFolder) {
  const std::string tooLong(300, 'm');
  const auto before = snapshot(dir.path());
  const clitest::Result r = clitest::runProgram({"convert", "--fileLocation", "0", "--targetDirectory", "",
                                                 "--fileName", "0", "--customFileName", tooLong, frames[0]});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("/" + tooLong + "_.mov: the movie could not be written"), std::string::npos) << r.err;
  EXPECT_EQ(snapshot(dir.path()), before);
}

// A target "folder" that is a regular file: creating the movie fails.
TEST_F(ConvertEdgeCases, TargetUnderARegularFile) {
  testsupport::writeFile(dir.file("plain"), {'x'});
  const auto before = snapshot(dir.path());
  const clitest::Result r = clitest::runProgram(
      {"convert", "--fileLocation", "0", "--targetDirectory", dir.file("plain/sub"), frames[0]});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Could not create file for movie! (2) error"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir.file("plain/sub/shot_.mov") + ": the movie could not be written"), std::string::npos)
      << r.err;
  EXPECT_EQ(snapshot(dir.path()), before);
}

// A folder that can't be written gives no movie at all; a file system that
// fills up during the movie leaves a closed movie of the frames that fitted,
// which ffprobe plays, and the summary says how many of the frames that is.
TEST_F(ConvertEdgeCases, UnwritableOrFullTargetFolder) {
  if (!privateMountsWork(scratch)) GTEST_SKIP() << "no private mount namespace here";
  fs::create_directory(dir.file("out"));
  const std::string movie = dir.file("out/shot_.mov");
  const auto before = snapshot(dir.path());

  const clitest::Result ro =
      runWithPrivateMount("ro", dir.file("out"), {"convert", "-o", dir.file("out"), frames[0]}, scratch.file("err1"));
  EXPECT_EQ(ro.status, 1) << ro.err;
  EXPECT_NE(ro.err.find("Could not create file for movie! (2) error"), std::string::npos) << ro.err;
  EXPECT_NE(ro.err.find(movie + ": the movie could not be written: can't create a file in " + dir.file("out") +
                        ": read-only file system"),
            std::string::npos)
      << ro.err;
  EXPECT_EQ(snapshot(dir.path()), before);

  // Room for the movie's first frame (12288 bytes) but not its second.
  const clitest::Result full = runWithPrivateMount(
      "size=20k", dir.file("out"), {"convert", "-o", dir.file("out"), frames[0]}, scratch.file("err2"),
      "ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 " +
          shellQuote(movie));
  EXPECT_EQ(full.status, 1) << full.err;
  // Not listed as written; ffprobe's packet count of the partial movie.
  EXPECT_EQ(lines(full.out), (std::vector<std::string>{"1"})) << full.err;
  // The summary names the cause, not a missing frame.
  EXPECT_NE(full.err.find(movie + ": holds 1 of 3 frames (can't write " + movie + ": no space left on device)"),
            std::string::npos)
      << full.err;
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The movie list is what the next stage of a pipeline reads: a list that
// can't be written is a failure even though the movie was.
TEST_F(ConvertEdgeCases, MovieListThatCantBeWrittenFails) {
  const std::string cmd = shellQuote(clitest::programPath()) + " convert " + shellQuote(frames[0]) +
                          " >/dev/full 2>" + shellQuote(scratch.file("err"));
  const int status = testsupport::run("sh -c " + shellQuote(cmd));
  const std::vector<uint8_t> err = testsupport::readFile(scratch.file("err"));
  EXPECT_EQ(status, 1) << std::string(err.begin(), err.end());
  EXPECT_EQ(testsupport::probeVideoFrameCount(dir.file("seq/shot_.mov")), 3);
}

}  // namespace
