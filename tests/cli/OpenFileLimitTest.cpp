// A run allowed too few open files (ulimit -n): a large folder's frames are
// opened on several threads at once, so some opens fail while others hold
// their descriptors. Each failure must be named with its real cause and no
// movie short of frames may be made, whichever thread saw it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

namespace {

using testsupport::shellQuote;
using testsupport::TempDir;

TEST(OpenFileLimit, FramesThatCantBeOpenedAreNamedWithTheCauseAndNoMovieIsMade) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (UBSan probes memory through a pipe), "
                  "which the limit takes away";
#endif
  TempDir dir, scratch;
  // Enough frames for discovery to walk them on more than one thread.
  const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", 7000, 8, 4);
  for (const char* form : {"--reference", "--self-contained"}) {
    SCOPED_TRACE(form);
    const std::string err = scratch.file("err");
    const std::string script = "ulimit -n 8 && exec " + shellQuote(clitest::programPath()) + " convert " + form +
                               " -o " + shellQuote(dir.file("out")) + " " + shellQuote(frames[0]) + " 2>" +
                               shellQuote(err);
    testsupport::run("mkdir -p " + shellQuote(dir.file("out")));
    // bash: dash saves descriptors above 9 for a redirection, which the limit
    // refuses.
    const int status = testsupport::run("bash -c " + shellQuote(script));
    const std::vector<uint8_t> bytes = testsupport::readFile(err);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find("can't be opened for reading (too many open files)"), std::string::npos) << text;
    // Opened again to tell why, a frame can open fine: the first cause stands.
    EXPECT_EQ(text.find("(open)"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/shot_.mov")));
    EXPECT_EQ(testsupport::partialFiles(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
