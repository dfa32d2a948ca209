// A frame file replaced while its sequence converts, after the sequence was
// found and before its frames go into the movie (a shim preloaded into the
// program does it when the movie's file is made): the movie takes the frame
// as it is then, never what was read of it while finding the sequence.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/DpxFixtures.h"
#include "support/SequenceFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::shellQuote;
using testsupport::TempDir;

#ifndef SEQ2MOV_FRAME_SHIM
#define SEQ2MOV_FRAME_SHIM ""
#endif

// The frames of a movie (or a frame file) as ffmpeg decodes them.
std::string decoded(const std::string& input, const std::string& select = "") {
  std::string out;
  testsupport::run("/usr/bin/ffmpeg -nostdin -v error -i " + shellQuote(input) + select +
                       " -f rawvideo -pix_fmt gbrp10le - 2>/dev/null",
                   &out);
  return out;
}

TEST(ChangingFrames, AFrameReplacedAfterTheSequenceWasFoundIsTakenAsItIsThen) {
  if (std::string(SEQ2MOV_FRAME_SHIM).empty()) GTEST_SKIP() << "the frame shim was not built";
  struct Case {
    const char* what;
    bool reference;
    bool replacementIsFrame;  // else a file that is no frame at all
  } cases[] = {
      {"self-contained, another frame with its pixels elsewhere", false, true},
      {"reference, another frame with its pixels elsewhere", true, true},
      {"self-contained, no frame any more", false, false},
      {"reference, no frame any more", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto frames = testsupport::writeDpxSequence(dir.file("seq"), "shot", 3, 16, 8);
    // The replacement has other pixels, 6144 bytes earlier in its file: a
    // movie made from what was read before would hold or point at the
    // wrong bytes.
    const std::string with = dir.file("replacement.dpx");
    if (c.replacementIsFrame) {
      testsupport::SyntheticFrameOptions o;
      o.width = 16;
      o.height = 8;
      o.dataOffset = 2048;
      o.seed = 99;
      testsupport::writeSyntheticDpx(with, o);
    } else {
      testsupport::writeFile(with, std::vector<uint8_t>(9000, 'x'));
    }
    const std::vector<uint8_t> replacement = testsupport::readFile(with);

    const std::string movie = dir.file("seq/shot_.mov");
    std::string out;
    const int status = testsupport::run(
        "ASAN_OPTIONS=verify_asan_link_order=0 SEQ2MOV_TEST_FRAME_TARGET=" + shellQuote(frames[1]) +
            " SEQ2MOV_TEST_FRAME_WITH=" + shellQuote(with) + " LD_PRELOAD=" + shellQuote(SEQ2MOV_FRAME_SHIM) + " " +
            shellQuote(clitest::programPath()) + " convert " + (c.reference ? "--reference " : "") +
            shellQuote(frames[0]) + " 2>" + shellQuote(dir.file("err")),
        &out);
    const std::vector<uint8_t> errBytes = testsupport::readFile(dir.file("err"));
    const std::string err(errBytes.begin(), errBytes.end());
    ASSERT_FALSE(fs::exists(with)) << "the shim did not run";
    ASSERT_TRUE(testsupport::readFile(frames[1]) == replacement);

    if (!c.replacementIsFrame) {
      // The movie ends before the frame that is none now.
      EXPECT_EQ(status, 1) << err;
      EXPECT_NE(err.find("shot.0002.dpx can't be read: not a DPX or Cineon file"), std::string::npos) << err;
      EXPECT_EQ(testsupport::probeVideoFrameCount(movie), 1);
      continue;
    }
    EXPECT_EQ(status, 0) << err;
    // A reference movie is decoded through its self-contained copy.
    std::string playable = movie;
    if (c.reference) {
      playable = dir.file("flat.mov");
      ASSERT_EQ(testsupport::run(shellQuote(clitest::programPath()) + " flatten " + shellQuote(movie) + " " +
                                 shellQuote(playable) + " 2>/dev/null"),
                0);
    }
    const std::string expected = decoded(frames[0]) + decoded(frames[1]) + decoded(frames[2]);
    ASSERT_FALSE(decoded(frames[1]).empty());
    EXPECT_TRUE(decoded(playable) == expected) << "the movie does not hold the replacement's pixels";
  }
}

}  // namespace
