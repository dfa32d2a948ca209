// Frames written by tools we did not write: ImageMagick (big-endian DPX and
// Cineon), ffmpeg (DPX with its pixels at 1664, both byte orders) and
// oiiotool (little-endian DPX). The readers must answer what those files hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/Memory.h"
#include "readers/CineonFrameReader.h"
#include "readers/DpxFrameReader.h"
#include "support/DpxFixtures.h"
#include "support/TempDir.h"

using namespace testsupport;

namespace {

// One row pairs a frame made by a tool with the values the reader has to report for it; PeerFrames
// runs its whole test once for each row.
struct PeerCase {
  // Ends up as the last part of the test's name, so googletest needs it unique and made of
  // letters, digits or underscores.
  const char* name;
  // Writes the frame; false when the tool failed.
  std::function<bool(const TempDir&, const std::string& path)> make;
  bool cineon;
  // Handed to the reader's constructor, so it has to agree with the byte order that make writes.
  bool bigEndian;
  int32_t dataOffset;
  // Two decimal digits to a byte: 01:02:03:04 is 0x01020304. The ffmpeg and Cineon rows expect all
  // bits set, the ImageMagick DPX made without a timecode expects 0.
  uint32_t timecode;
};

// 64 x 48 pixels at 4 bytes each give the 12288-byte buffers used below. The commands in
// kOtherLayouts spell out the same size themselves, so a change here doesn't reach them.
constexpr uint32_t kW = 64;
constexpr uint32_t kH = 48;

bool oiiotoolCopy(const TempDir& dir, const std::string& path, const std::string& timecode) {
  // The timecode goes into this source frame, and the case expects to find it again in oiiotool's
  // copy. If the source can't be made, oiiotool isn't run.
  const std::string src = dir.file("im-source.dpx");
  return makeDpxWithImageMagick(src, kW, kH, timecode, 5) &&
         run("oiiotool " + shellQuote(src) + " -o " + shellQuote(path) + " 2>&1") == 0;
}

const PeerCase kPeerCases[] = {
    {"ImageMagickDpx", [](const TempDir&, const std::string& p) { return makeDpxWithImageMagick(p, kW, kH, "01:02:03:04", 2); },
     false, true, 8192, 0x01020304},
    {"ImageMagickDpxWithoutTimecode", [](const TempDir&, const std::string& p) { return makeDpxWithImageMagick(p, kW, kH); },
     false, true, 8192, 0},
    {"OiiotoolLittleEndianDpx", [](const TempDir& d, const std::string& p) { return oiiotoolCopy(d, p, "10:20:30:15"); },
     false, false, 8192, 0x10203015},
    {"SwappedImageMagickDpx",
     [](const TempDir& d, const std::string& p) {
       // The big-endian frame is written under its own name first, then its swapped twin goes to
       // p, the path the reader opens.
       return makeDpxWithImageMagick(d.file("be.dpx"), kW, kH, "23:59:59:29", 3) && toLittleEndianDpx(d.file("be.dpx"), p);
     },
     false, false, 8192, 0x23595929},
    // ffmpeg keeps no television section: its pixels begin where it would be.
    {"FfmpegDpx", [](const TempDir&, const std::string& p) { return makeDpxWithFfmpeg(p, kW, kH, true, 4); },
     false, true, 1664, 0xFFFFFFFF},
    {"FfmpegLittleEndianDpx", [](const TempDir&, const std::string& p) { return makeDpxWithFfmpeg(p, kW, kH, false, 4); },
     false, false, 1664, 0xFFFFFFFF},
    {"ImageMagickCineon", [](const TempDir&, const std::string& p) { return makeCineonWithImageMagick(p, kW, kH, 2); },
     true, true, 2048, 0xFFFFFFFF},
    {"SwappedImageMagickCineon",
     [](const TempDir& d, const std::string& p) {
       // Cineon frames go through the same swapping helper as DPX ones.
       return makeCineonWithImageMagick(d.file("be.cin"), kW, kH, 2) && toLittleEndianDpx(d.file("be.cin"), p);
     },
     true, false, 2048, 0xFFFFFFFF},
};

std::unique_ptr<FrameFileReader> openReader(const PeerCase& c, const std::string& path) {
  if (c.cineon) return std::make_unique<CineonFrameReader>(path, c.bigEndian);
  return std::make_unique<DpxFrameReader>(path, c.bigEndian);
}

class PeerFrames : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerFrames, HeaderValuesAndPixelBytesAreWhatTheFileHolds) {
  const PeerCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file(c.cineon ? "frame.cin" : "frame.dpx");
  ASSERT_TRUE(c.make(dir, path));
  // Set up before the reader exists, so that anything logged while the file is opened counts too.
  LogCapture log;
  auto reader = openReader(c, path);
  ASSERT_TRUE(reader->fileOK());
  // Exact comparison is fine here, as 64 and 48 have exact float values.
  EXPECT_EQ(reader->frameSize().width, float{kW});
  EXPECT_EQ(reader->frameSize().height, float{kH});
  EXPECT_EQ(reader->dataOffset(), c.dataOffset);
  EXPECT_EQ(reader->filesize(), readFile(path).size());
  EXPECT_EQ(reader->timecode(), c.timecode);

  UniqueHandle buffer(NewHandleClear(kW * kH * 4));
  ASSERT_EQ(reader->readFrameToBuffer(buffer.get()), 0);
  // The expected bytes come from the file through a test helper, not from the reader under test.
  const auto expected = expectedPixelBytes(path);
  // Has to hold before memcmp, which takes its length from expected and would otherwise run past
  // the 12288-byte buffer or compare only part of it.
  ASSERT_EQ(expected.size(), size_t{kW} * kH * 4);
  EXPECT_EQ(std::memcmp(*buffer, expected.data(), expected.size()), 0);
  // A second frame into the same buffer is read afresh.
  std::memset(*buffer, 0, kW * kH * 4);
  ASSERT_EQ(reader->readFrameToBuffer(buffer.get()), 0);
  EXPECT_EQ(std::memcmp(*buffer, expected.data(), expected.size()), 0);
  // Closed before the log is checked, so a message from closing would fail the test as well.
  reader->closeFile();
  EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Tools, PeerFrames, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase>& p) { return std::string(p.param.name); });

// Copies the preview's bytes out, so the result doesn't depend on the image staying unchanged. A
// null image gives an empty vector, which fails the callers' comparisons with real pixels. The row
// count is kH, so this suits only frames of the test size.
std::vector<uint8_t> previewOf(FrameReader& reader, Handle buffer) {
  const PreviewImage* image = reader.imageWithFrameBuffer(buffer);
  if (image == nullptr) return {};
  return std::vector<uint8_t>(image->bitmapData(), image->bitmapData() + image->bytesPerRow() * kH);
}

TEST(PeerPreview, MatchesImageMagicksOwnEightBitConversion) {
  TempDir dir;
  const std::string path = dir.file("im.dpx");
  ASSERT_TRUE(makeDpxWithImageMagick(path, kW, kH, "", 9));
  std::string rgba;
  // ImageMagick takes its DPX to hold linear RGB and would turn it into sRGB
  // on the way out; relabelling keeps the stored code values.
  ASSERT_EQ(run("/usr/bin/convert " + shellQuote(path) + " -set colorspace sRGB -depth 8 rgba:-", &rgba), 0);
  ASSERT_EQ(rgba.size(), size_t{kW} * kH * 4);

  DpxFrameReader reader(path, true);
  UniqueHandle buffer(NewHandleClear(kW * kH * 4));
  const auto preview = previewOf(reader, buffer.get());
  ASSERT_EQ(preview.size(), rgba.size());
  int worst = 0;
  for (size_t i = 0; i < preview.size(); ++i) {
    worst = std::max(worst, std::abs(int{preview[i]} - int{static_cast<uint8_t>(rgba[i])}));
  }
  // ImageMagick rounds 10 bits to 8; the preview keeps the upper eight bits.
  EXPECT_LE(worst, 1);

  // The little-endian twin, written by oiiotool, previews identically.
  ASSERT_EQ(run("oiiotool " + shellQuote(path) + " -o " + shellQuote(dir.file("le.dpx")) + " 2>&1"), 0);
  DpxFrameReader twin(dir.file("le.dpx"), false);
  UniqueHandle twinBuffer(NewHandleClear(kW * kH * 4));
  EXPECT_EQ(previewOf(twin, twinBuffer.get()), preview);
}

// A deeper or shallower frame's preview is an 8-bit rendering of it: the
// same as ImageMagick's own 8-bit reading of the frame, within its rounding.
TEST(PeerPreview, EveryFlavourRendersAsImageMagickReadsIt) {
  const struct {
    const char* name;
    const char* make;  // %s is the output path
  } cases[] = {
      {"16-bit RGB", "/usr/bin/convert -size 64x48 plasma:fractal -depth 16 %s"},
      {"12-bit RGB", "/usr/bin/convert -size 64x48 plasma:fractal -depth 12 %s"},
      {"8-bit RGB", "/usr/bin/convert -size 64x48 plasma:fractal -depth 8 %s"},
      {"16-bit 1-channel luma", "/usr/bin/convert -size 64x48 gradient: -depth 16 %s"},
      {"10-bit 1-channel luma", "/usr/bin/convert -size 64x48 gradient: -depth 10 %s"},
      {"8-bit 1-channel luma", "/usr/bin/convert -size 64x48 gradient: -depth 8 %s"},
      {"16-bit RGBA", "/usr/bin/convert -size 64x48 plasma:fractal -alpha on -channel A -evaluate set 50% +channel -depth 16 %s"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("frame.dpx");
    std::string command = c.make;
    command.replace(command.find("%s"), 2, shellQuote(path));
    ASSERT_EQ(run(command), 0);
    std::string rgba;
    ASSERT_EQ(run("/usr/bin/convert " + shellQuote(path) + " -set colorspace sRGB -alpha off -depth 8 rgba:-", &rgba), 0);
    ASSERT_EQ(rgba.size(), size_t{kW} * kH * 4);
    DpxFrameReader reader(path, true);
    ASSERT_TRUE(reader.fileOK()) << reader.refusal();
    EXPECT_EQ(FlavourRow(reader.flavour()).name, std::string(c.name));
    UniqueHandle buffer(NewHandleClear(kW * kH * 4));
    const auto preview = previewOf(reader, buffer.get());
    ASSERT_EQ(preview.size(), rgba.size());
    int worst = 0;
    for (size_t i = 0; i < preview.size(); ++i) {
      if (i % 4 == 3) continue;  // the preview shows no alpha
      worst = std::max(worst, std::abs(int{preview[i]} - int{static_cast<uint8_t>(rgba[i])}));
    }
    EXPECT_LE(worst, 1);
  }
}

TEST(PeerPreview, PngOfAPreviewReadsBackAsThePreview) {
  TempDir dir;
  const std::string path = dir.file("ff.dpx");
  ASSERT_TRUE(makeDpxWithFfmpeg(path, kW, kH, false, 2));
  DpxFrameReader reader(path, false);
  UniqueHandle buffer(NewHandleClear(kW * kH * 4));
  const PreviewImage* image = reader.imageWithFrameBuffer(buffer.get());
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(WritePNG(*image, dir.file("p.png")));
  std::string back;
  ASSERT_EQ(run("/usr/bin/convert " + shellQuote(dir.file("p.png")) + " -depth 8 rgba:-", &back), 0);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), previewOf(reader, buffer.get()));
  // ffmpeg's own reading of its frame, cut to 8 bits, agrees within one.
  std::string ff;
  ASSERT_EQ(run("/usr/bin/ffmpeg -nostdin -v error -i " + shellQuote(path) + " -f rawvideo -pix_fmt rgb48be -", &ff), 0);
  ASSERT_EQ(ff.size(), size_t{kW} * kH * 6);
  int worst = 0;
  for (size_t px = 0; px < size_t{kW} * kH; ++px) {
    for (size_t c = 0; c < 3; ++c) {
      const int v16 = (static_cast<uint8_t>(ff[px * 6 + c * 2]) << 8) | static_cast<uint8_t>(ff[px * 6 + c * 2 + 1]);
      worst = std::max(worst, std::abs((v16 >> 8) - int{static_cast<uint8_t>(back[px * 4 + c])}));
    }
  }
  EXPECT_LE(worst, 1);
}

// Frames the tools write in layouts no uncompressed codec holds: each is
// refused, and the log and the refusal name what it holds.
struct OtherLayoutCase {
  const char* name;
  const char* command;  // %s is the output path
  // The layout in the reader's own wording; the test builds both the refusal and the log line
  // around it.
  const char* holds;
};

// What stays refused; the layouts a codec holds are converted (see
// tests/cli/FlavourPeerTest.cpp).
const OtherLayoutCase kOtherLayouts[] = {
    // No tool here writes ABGR: ImageMagick's 10-bit RGB relabelled.
    {"ImageMagickAbgr", "/usr/bin/convert -size 64x48 plasma: -depth 10 %s && printf '\\064' | dd of=%s bs=1 seek=800 conv=notrunc status=none",
     "10-bit ABGR"},
    {"ImageMagickRgba", "/usr/bin/convert -size 64x48 plasma: -alpha on -channel A -evaluate set 50% -depth 10 %s",
     "10-bit RGBA"},
};

class OtherLayouts : public ::testing::TestWithParam<OtherLayoutCase> {};

TEST_P(OtherLayouts, AreRefusedByName) {
  const OtherLayoutCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("frame.dpx");
  std::string command = c.command;
  for (size_t at; (at = command.find("%s")) != std::string::npos;) command.replace(at, 2, shellQuote(path));
  ASSERT_EQ(run(command + " 2>&1"), 0) << command;
  const auto raw = readFile(path);
  ASSERT_GT(raw.size(), 4u);
  const bool bigEndian = raw[0] == 'S';
  LogCapture log;
  DpxFrameReader reader(path, bigEndian);
  EXPECT_FALSE(reader.fileOK());
  EXPECT_EQ(reader.refusal(), std::string(c.holds) + ", which no uncompressed movie codec holds");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Error: " + path + " holds " + c.holds +
                                                  ", which no uncompressed movie codec holds; it can't be wrapped"});
}

INSTANTIATE_TEST_SUITE_P(Tools, OtherLayouts, ::testing::ValuesIn(kOtherLayouts),
                         [](const ::testing::TestParamInfo<OtherLayoutCase>& p) { return std::string(p.param.name); });

}  // namespace
