// A folder tree searched with its subfolders whose paths grow past the
// system's limit (PATH_MAX): what lies within it is converted, and frames
// beyond it, which no call can open by their paths, are refused by name,
// never taken for a folder without frames.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using clitest::Result;
using clitest::runProgram;
using testsupport::shellQuote;
using testsupport::TempDir;

std::vector<uint8_t> frame(uint32_t seed) {
  testsupport::SyntheticFrameOptions o;
  o.seed = seed;
  return testsupport::syntheticDpxBytes(o);
}

TEST(DeepFolders, FramesBeyondThePathLimitAreRefusedByNameAndTheRestConverted) {
  TempDir dir;
  for (const char* folder : {"job/shot", "job/notes", "only", "junk", "out"}) fs::create_directories(dir.file(folder));
  testsupport::writeFile(dir.file("job/shot/a.1001.dpx"), frame(1));
  testsupport::writeFile(dir.file("job/shot/a.1002.dpx"), frame(2));
  const std::vector<uint8_t> text(3000, 't');
  const std::string deepInJob =
      testsupport::deepFolderTree(dir.file("job"), {{"b.1001.dpx", frame(3)}, {"b.1002.dpx", frame(4)}});
  const std::string deepNotes = testsupport::deepFolderTree(dir.file("job/notes"), {{"notes.txt", text}});
  const std::string deepOnly = testsupport::deepFolderTree(dir.file("only"), {{"c.1001.dpx", frame(5)}});
  const std::string deepJunk = testsupport::deepFolderTree(dir.file("junk"), {{"notes.txt", text}});
  ASSERT_FALSE(deepInJob.empty() || deepNotes.empty() || deepOnly.empty() || deepJunk.empty());

  const Result r = runProgram({"convert", "-r", "--self-contained", "-o", dir.file("out"), dir.file("job"),
                               dir.file("only"), dir.file("junk")});
  EXPECT_EQ(r.status, 1) << r.err;
  // What lies within the limit is converted.
  EXPECT_TRUE(fs::exists(dir.file("out/a_.mov"))) << r.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("out")), fs::directory_iterator()), 1);
  // Each folder of frames beyond it is named, once, with why.
  for (const std::string& deep : {deepInJob, deepOnly}) {
    const std::string said = "seq2mov: " + deep + ": can't use: path longer than the system allows (" +
                             std::to_string(deep.size()) + " bytes, at most " + std::to_string(PATH_MAX - 1) +
                             "): the frames in it are not converted\n";
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << r.err;
  }
  // A folder whose frames lie beyond the limit has frames; one whose deep
  // folders hold none has none, and a deep folder without frames is no
  // failure (identification logs what it read there, as everywhere).
  EXPECT_EQ(r.err.find(dir.file("only") + ": no DPX or Cineon frame sequence found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir.file("junk") + ": no DPX or Cineon frame sequence found (no frame file in it or its "
                                          "subfolders)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("seq2mov: " + deepNotes), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("seq2mov: " + deepJunk), std::string::npos) << r.err;

  // Without subfolders, a folder's deep entries are not looked at.
  const Result flat = runProgram({"convert", "--self-contained", "-o", dir.file("out"), dir.file("only")});
  EXPECT_EQ(flat.status, 1);
  EXPECT_EQ(flat.err.find("path longer"), std::string::npos) << flat.err;

  // No path of the tree can be given to remove_all's calls either.
  EXPECT_EQ(testsupport::run("rm -rf " + shellQuote(dir.path()) + "/*"), 0);
}

}  // namespace
