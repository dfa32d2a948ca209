// The frame-making helpers other tests rely on, checked against the tools
// they imitate: a swapped twin must equal what a little-endian writer makes.
#include <gtest/gtest.h>

#include "platform/ByteOrder.h"
#include "support/DpxFixtures.h"
#include "support/TempDir.h"

using namespace testsupport;

// Makes frame files with the test helpers and with outside tools, reads them back and compares
// header words at fixed offsets and the pixel bytes. The synthetic frame is held against literal
// values, while the byte-swapped twins are held against a little-endian file that another program
// wrote. Tool runs are wrapped in ASSERT, so a tool that fails ends its test before its output is
// read.
TEST(DpxFixtures, SyntheticDpxLaysOutHeaderAndPixels) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 5;
  o.height = 3;
  o.timecode = 0x10203015;
  o.seed = 7;
  const std::string path = dir.file("a.dpx");
  writeSyntheticDpx(path, o);
  const auto b = readFile(path);
  ASSERT_EQ(b.size(), 8192u + 5 * 3 * 4);
  EXPECT_EQ(bytes::loadBE32(&b[0]), 0x53445058u);
  EXPECT_EQ(bytes::loadBE32(&b[4]), 8192u);
  EXPECT_EQ(bytes::loadBE32(&b[772]), 5u);
  EXPECT_EQ(bytes::loadBE32(&b[776]), 3u);
  EXPECT_EQ(bytes::loadBE32(&b[1920]), 0x10203015u);
  EXPECT_EQ(bytes::loadBE32(&b[8192 + 4]), syntheticPixelWord(7, 1));
  EXPECT_NE(syntheticPixelWord(7, 1), syntheticPixelWord(8, 1));
  EXPECT_EQ(expectedPixelBytes(path), std::vector<uint8_t>(b.begin() + 8192, b.end()));

  // The same path is written again as Cineon, little-endian this time, so the loads change with
  // it: the file has to begin with the bytes D7 5F 2A 80.
  o.bigEndian = false;
  writeSyntheticCineon(path, o);
  const auto c = readFile(path);
  EXPECT_EQ(bytes::loadLE32(&c[0]), 0x802A5FD7u);
  EXPECT_EQ(bytes::loadLE32(&c[200]), 5u);
  EXPECT_EQ(bytes::loadLE32(&c[8192]), syntheticPixelWord(7, 0));
}

TEST(DpxFixtures, SwappedFfmpegFrameEqualsFfmpegsLittleEndianFrame) {
  TempDir dir;
  ASSERT_TRUE(makeDpxWithFfmpeg(dir.file("be.dpx"), 32, 16, true, 3));
  ASSERT_TRUE(makeDpxWithFfmpeg(dir.file("le.dpx"), 32, 16, false, 3));
  ASSERT_TRUE(toLittleEndianDpx(dir.file("be.dpx"), dir.file("twin.dpx")));
  const auto le = readFile(dir.file("le.dpx"));
  const auto twin = readFile(dir.file("twin.dpx"));
  ASSERT_EQ(le.size(), twin.size());
  // Magic number, data offset, width and height. Other header fields aren't compared, so the two
  // files may differ there.
  for (size_t at : {0, 4, 772, 776}) {
    EXPECT_EQ(bytes::loadLE32(&twin[at]), bytes::loadLE32(&le[at])) << "offset " << at;
  }
  EXPECT_EQ(expectedPixelBytes(dir.file("twin.dpx")), expectedPixelBytes(dir.file("le.dpx")));
  EXPECT_EQ(expectedPixelBytes(dir.file("le.dpx")).size(), 32u * 16 * 4);
}

TEST(DpxFixtures, SwappedImageMagickFrameMatchesOiiotool) {
  TempDir dir;
  ASSERT_TRUE(makeDpxWithImageMagick(dir.file("im.dpx"), 16, 8, "10:20:30:15"));
  ASSERT_TRUE(toLittleEndianDpx(dir.file("im.dpx"), dir.file("twin.dpx")));
  ASSERT_EQ(run("oiiotool " + shellQuote(dir.file("im.dpx")) + " -o " +
                shellQuote(dir.file("oiio.dpx")) + " 2>&1"), 0);
  const auto oiio = readFile(dir.file("oiio.dpx"));
  const auto twin = readFile(dir.file("twin.dpx"));
  ASSERT_GE(oiio.size(), 2048u);
  // Raw bytes are compared first: equal magic bytes show that both files have the same byte order,
  // which the little-endian loads below depend on.
  EXPECT_EQ(std::vector<uint8_t>(twin.begin(), twin.begin() + 4),
            std::vector<uint8_t>(oiio.begin(), oiio.begin() + 4));
  for (size_t at : {4, 772, 776, 1920}) {
    EXPECT_EQ(bytes::loadLE32(&twin[at]), bytes::loadLE32(&oiio[at])) << "offset " << at;
  }
  EXPECT_EQ(expectedPixelBytes(dir.file("twin.dpx")), expectedPixelBytes(dir.file("oiio.dpx")));
}
