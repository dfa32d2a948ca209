// A reference movie reads its samples where they lie in the frame files; a
// file put in a frame's place is read only when it is still that frame, in
// every pixel layout a reference movie is made of. Anything else is refused
// by name by verify, flatten and inspect --frame, and flatten writes none of
// it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/DpxFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using clitest::Result;
using clitest::runProgram;
using testsupport::shellQuote;
using testsupport::TempDir;

bool haveFfmpeg() { return testsupport::run("command -v ffmpeg >/dev/null 2>&1") == 0; }

// ffmpeg's test picture number n as a DPX frame of width x height in one of
// its pixel formats (uyvy422: raw 4:2:2 put under a DPX header).
bool writeFrame(const std::string& path, const std::string& pixelFormat, int n, uint32_t width, uint32_t height) {
  const bool cbycry = pixelFormat == "uyvy422";
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + std::to_string(width) + "x" +
                              std::to_string(height) + ":rate=1 -ss " + std::to_string(n) + " -frames:v 1 " +
                              (cbycry ? "-f rawvideo " : "-f image2 -c:v dpx ") + "-pix_fmt " + pixelFormat + " " +
                              shellQuote(path);
  if (testsupport::run(command) != 0) return false;
  if (cbycry) testsupport::wrapAsCbYCrYDpx(path, width, height);
  return true;
}

// A reference movie of three frames; answers the frames' paths.
std::vector<std::string> referenceMovie(const TempDir& dir, const std::string& pixelFormat, std::string* movie) {
  fs::create_directories(dir.file("seq"));
  std::vector<std::string> frames;
  for (int n = 1; n <= 3; ++n) {
    frames.push_back(dir.file("seq/f." + std::to_string(1000 + n) + ".dpx"));
    if (!writeFrame(frames.back(), pixelFormat, n, 64, 48)) return {};
  }
  const Result r = runProgram({"convert", "--reference", "-o", dir.path(), "--custom-name", "ref", frames[0]});
  if (r.status != 0) return {};
  *movie = dir.file("ref_.mov");
  return frames;
}

// The same pixels with the data offset 4096 bytes later (in the header's
// byte order) and 4096 bytes of zeros before them.
std::vector<uint8_t> pixelsMoved(std::vector<uint8_t> b) {
  const bool big = b[0] == 'S';
  uint32_t offset = 0;
  for (int i = 0; i < 4; ++i) offset |= uint32_t{b[static_cast<size_t>(4 + i)]} << (big ? 24 - 8 * i : 8 * i);
  const uint32_t moved = offset + 4096;
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(moved >> (big ? 24 - 8 * i : 8 * i));
  b.insert(b.begin() + offset, 4096, 0);
  return b;
}

// Flatten, verify and inspect --frame refuse the movie whose second frame is
// no longer it, saying why; flatten leaves no file.
void expectRefused(const TempDir& dir, const std::string& movie, const std::string& frame, const std::string& reason) {
  const std::string flat = dir.file("flat.mov");
  Result r = runProgram({"flatten", movie, flat});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(frame + ": " + reason), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(flat));
  r = runProgram({"verify", movie});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("frame 1002: " + reason), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 of 3 frames verified"), std::string::npos) << r.out;
  r = runProgram({"inspect", "--frame", "1", movie});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(frame + ": " + reason), std::string::npos) << r.err;
}

TEST(ReferencedFrames, EachFlavourReadsOnlyTheFrameItRecorded) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed here";
  struct Flavour {
    const char* pixelFormat;
    const char* codec;
  };
  const Flavour flavours[] = {
      {"gbrp10be", "R10k"}, {"rgb48be", "b48r"},  {"gbrp12be", "b48r"}, {"rgb24", "raw "},
      {"gray", "raw "},     {"gray16be", "b16g"}, {"uyvy422", "2vuy"},
  };
  enum class Replacement { smallerFrame, pixelsElsewhere, textFile, sameFrameAgain };
  const struct {
    Replacement replacement;
    const char* reason;  // none: the movie still reads it
  } replacements[] = {
      {Replacement::smallerFrame, "no longer the frame the movie recorded"},
      {Replacement::pixelsElsewhere, "no longer the frame the movie recorded"},
      {Replacement::textFile, "no longer a frame file"},
      {Replacement::sameFrameAgain, nullptr},
  };
  for (const Flavour& f : flavours) {
    SCOPED_TRACE(f.pixelFormat);
    TempDir dir;
    std::string movie;
    const std::vector<std::string> frames = referenceMovie(dir, f.pixelFormat, &movie);
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_NE(runProgram({"inspect", movie}).out.find(f.codec), std::string::npos);
    const std::string& frame = frames[1];
    const std::vector<uint8_t> bytes = testsupport::readFile(frame);
    for (const auto& c : replacements) {
      SCOPED_TRACE("replacement " + std::to_string(static_cast<int>(c.replacement)));
      fs::remove(frame);  // each replacement is another file at its path
      switch (c.replacement) {
        case Replacement::smallerFrame: ASSERT_TRUE(writeFrame(frame, f.pixelFormat, 2, 32, 24)); break;
        case Replacement::pixelsElsewhere: testsupport::writeFile(frame, pixelsMoved(bytes)); break;
        case Replacement::textFile: {
          const std::string text(bytes.size() + 4096, 't');
          testsupport::writeFile(frame, std::vector<uint8_t>(text.begin(), text.end()));
          break;
        }
        case Replacement::sameFrameAgain: testsupport::writeFile(frame, bytes); break;
      }
      if (c.reason != nullptr) {
        expectRefused(dir, movie, frame, c.reason);
        continue;
      }
      const Result flattened = runProgram({"flatten", movie, dir.file("flat.mov")});
      EXPECT_EQ(flattened.status, 0) << flattened.err;
      const Result verified = runProgram({"verify", movie});
      EXPECT_EQ(verified.status, 0) << verified.out;
      EXPECT_NE(verified.out.find("3 frames verified"), std::string::npos) << verified.out;
    }
  }
}

// A file whose pixel data are as many bytes from the same place is still not
// the frame when it holds another layout, another shape or another byte order.
TEST(ReferencedFrames, TheSameBytesOfAnotherPictureAreNotTheFrame) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed here";
  struct Case {
    const char* what;
    const char* pixelFormat;  // of the movie's frames
    const char* says;         // in the refusal, after the path
  };
  const Case cases[] = {
      {"8-bit RGB twice as wide", "rgb48be", "no longer the frame the movie recorded (it holds 8-bit RGB, "},
      {"16-bit RGB on its side", "rgb48be", "no longer the frame the movie recorded (it is 48x64 pixels, "},
      {"16-bit RGB in little-endian words", "rgb48be",
       "no longer the frame the movie recorded (it holds 16-bit RGB in "
       "little-endian words, "},
      {"its little-endian twin", "gbrp10be", "no longer the frame the movie recorded (its words are little-endian, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string movie;
    const std::vector<std::string> frames = referenceMovie(dir, c.pixelFormat, &movie);
    ASSERT_EQ(frames.size(), 3u);
    const std::string& frame = frames[1];
    const std::string what = c.what;
    const std::string other = dir.file("other.dpx");
    if (what == "8-bit RGB twice as wide") {
      ASSERT_TRUE(writeFrame(other, "rgb24", 2, 128, 48));
    } else if (what == "16-bit RGB on its side") {
      ASSERT_TRUE(writeFrame(other, "rgb48be", 2, 48, 64));
    } else if (what == "16-bit RGB in little-endian words") {
      ASSERT_TRUE(writeFrame(other, "rgb48le", 2, 64, 48));
    } else {
      ASSERT_TRUE(testsupport::toLittleEndianDpx(frame, other));
    }
    fs::rename(other, frame);
    expectRefused(dir, movie, frame, c.says);
  }
}

// A movie saved from a self-contained one refers to that movie's samples
// where they lie: a movie file is as good a source as its frames.
TEST(ReferencedFrames, AMovieSavedFromAMovieReadsItsSamplesThere) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed here";
  TempDir dir;
  fs::create_directories(dir.file("seq"));
  for (int n = 1; n <= 2; ++n)
    ASSERT_TRUE(writeFrame(dir.file("seq/f.100" + std::to_string(n) + ".dpx"), "rgb48be", n, 64, 48));
  ASSERT_EQ(
      runProgram({"convert", "--self-contained", "-o", dir.path(), "--custom-name", "self", dir.file("seq/f.1001.dpx")})
          .status,
      0);
  const std::string self = dir.file("self_.mov");
  const std::string saved = dir.file("saved.mov");
  ASSERT_EQ(runProgram({"save", self, saved}).status, 0);
  ASSERT_LT(fs::file_size(saved), fs::file_size(self));  // it holds no samples of its own
  const Result r = runProgram({"flatten", saved, dir.file("flat.mov")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string fromSelf, fromFlat;
  ASSERT_EQ(testsupport::run("ffmpeg -nostdin -v error -i " + shellQuote(self) + " -f rawvideo -", &fromSelf), 0);
  ASSERT_EQ(
      testsupport::run("ffmpeg -nostdin -v error -i " + shellQuote(dir.file("flat.mov")) + " -f rawvideo -", &fromFlat),
      0);
  EXPECT_FALSE(fromSelf.empty());
  EXPECT_EQ(fromFlat, fromSelf);
}

}  // namespace
