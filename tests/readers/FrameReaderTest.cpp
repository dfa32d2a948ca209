// Opening, checking and reading synthetic frame files with both readers, in
// both byte orders, around the limits that decide whether a file is usable.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "platform/ByteOrder.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/Memory.h"
#include "readers/CineonFrameReader.h"
#include "readers/DpxFrameReader.h"
#include "support/DpxFixtures.h"
#include "support/TempDir.h"

using namespace testsupport;

namespace {

// Bundles what differs between the two formats, so that one set of test bodies can run on both.
// `bytes` builds a file in memory from the options, and `open` makes the reader for a path and a
// byte order (true for big-endian). The two offsets let a test patch header bytes directly after
// the file has been built.
struct Kind {
  const char* name;
  std::function<std::vector<uint8_t>(const SyntheticFrameOptions&)> bytes;
  std::function<std::unique_ptr<FrameFileReader>(const std::string&, bool)> open;
  // The tests append the path straight to this text, which is why both values end in a space.
  const char* openError;  // with "%s" for the path
  // Byte offset of the frame width. The height must lie 4 bytes after it, because the test with
  // hostile dimensions overwrites both fields from this one offset: 772 and 776 for DPX, 200 and
  // 204 for Cineon.
  size_t widthField;
  // Byte offset of the filename field, which is 100 bytes wide in both formats. The tests rely on
  // that width to find the first byte after the field.
  size_t filenameField;
};

const Kind kDpx = {
    "Dpx", syntheticDpxBytes,
    [](const std::string& p, bool be) { return std::make_unique<DpxFrameReader>(p, be); },
    "Error: couldn't open dpx file ", 772, 36};
const Kind kCineon = {
    "Cineon", syntheticCineonBytes,
    [](const std::string& p, bool be) { return std::make_unique<CineonFrameReader>(p, be); },
    "Error: couldn't open Cineon file ", 200, 32};

// The buffer starts with a non-zero pattern, so a byte the reader leaves alone can be told from
// one it has written, even if it would have written zero. The handle is dereferenced straight
// away, so the allocation has to succeed.
UniqueHandle newBuffer(Size size, char fill = 0x5A) {
  UniqueHandle h(NewHandle(size));
  std::memset(*h, fill, static_cast<size_t>(size));
  return h;
}

// Returns a copy, so a snapshot taken before a call can be compared with the buffer after it. `n`
// must not exceed the size the handle was made with.
std::vector<uint8_t> contents(Handle h, size_t n) {
  const auto* p = reinterpret_cast<const uint8_t*>(*h);
  return std::vector<uint8_t>(p, p + n);
}

// GoogleTest makes a new fixture for each test and each Kind, so every test begins with its own
// folder and log. Within one test the log keeps growing, which is why loops that compare the exact
// lines clear it before opening the next file.
class ReaderTest : public ::testing::TestWithParam<Kind> {
 protected:
  // With the default name, a second call in the same test goes to the same path. A test that needs
  // two files at once has to name them, as the byte order tests do with "be" and "le".
  std::string write(const SyntheticFrameOptions& o, const std::string& name = "frame") {
    const std::string path = dir.file(name);
    writeFile(path, GetParam().bytes(o));
    return path;
  }
  std::unique_ptr<FrameFileReader> open(const std::string& path, bool bigEndian = true) {
    return GetParam().open(path, bigEndian);
  }

  TempDir dir;
  LogCapture log;
};

TEST_P(ReaderTest, BothByteOrdersGiveTheSameValuesAndKeepPixelWordsAsStored) {
  for (bool be : {true, false}) {
    SCOPED_TRACE(be ? "big-endian" : "little-endian");
    SyntheticFrameOptions o;
    o.width = 7;
    o.height = 5;
    o.bigEndian = be;
    o.seed = 11;
    o.dataOffset = 2048;
    const std::string path = write(o, be ? "be" : "le");
    auto reader = open(path, be);
    ASSERT_TRUE(reader->fileOK());
    EXPECT_EQ(reader->frameSize().width, 7.0f);
    EXPECT_EQ(reader->frameSize().height, 5.0f);
    EXPECT_EQ(reader->dataOffset(), 2048);
    EXPECT_EQ(reader->filesize(), 2048u + 7 * 5 * 4);

    // The frame takes 7 * 5 * 4 = 140 bytes. The 16 extra bytes keep their 0x5A fill unless the
    // reader writes too far.
    UniqueHandle buffer = newBuffer(7 * 5 * 4 + 16);
    ASSERT_EQ(reader->readFrameToBuffer(buffer.get()), 0);
    const auto got = contents(buffer.get(), 7 * 5 * 4);
    EXPECT_EQ(got, expectedPixelBytes(path));
    // The second pixel word starts at byte 4 and is decoded here in the file's own order. Getting
    // the same value both times shows that the reader hands the bytes over unswapped, and that
    // whoever uses the buffer must know the order.
    const uint32_t word1 = be ? bytes::loadBE32(&got[4]) : bytes::loadLE32(&got[4]);
    EXPECT_EQ(word1, syntheticPixelWord(11, 1));
    // Bytes past the frame are not the reader's to write.
    EXPECT_EQ(contents(buffer.get(), 7 * 5 * 4 + 16).back(), 0x5A);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_P(ReaderTest, FileMustBeLargerThanItsHeader) {
  SyntheticFrameOptions o;
  o.width = 1;
  o.height = 1;
  o.dataOffset = 2048;
  // The largest size here equals the header's 2048 bytes and still fails, while 2049 passes below.
  // That one extra byte is enough to open the file, even though a 1 x 1 frame needs 4 bytes of
  // pixels.
  for (uint64_t size : {0, 100, 2047, 2048}) {
    SCOPED_TRACE(size);
    o.fileSize = size;
    const std::string path = write(o);
    log.clear();
    auto reader = open(path);
    EXPECT_FALSE(reader->fileOK());
    // Comparing the whole log, not just searching it, also shows that a file that fails to open
    // gets no further warnings about its magic number or frame size.
    EXPECT_EQ(log.lines(), std::vector<std::string>{GetParam().openError + path});
    EXPECT_FALSE(reader->filename().has_value());
  }
  o.fileSize = 2049;
  auto reader = open(write(o));
  EXPECT_TRUE(reader->fileOK());
}

TEST_P(ReaderTest, MissingFileAndFolderAreRefused) {
  auto missing = open(dir.file("nothing-here"));
  EXPECT_FALSE(missing->fileOK());
  EXPECT_TRUE(log.contains("Error: file " + dir.file("nothing-here") + " doesn't exist!?"));
  // The temporary handle lives until the end of the full expression, so the buffer is valid during
  // the call. A reader whose file never opened answers -1 instead of failing harder.
  EXPECT_EQ(missing->readFrameToBuffer(newBuffer(16).get()), -1);

  log.clear();
  // A folder does exist, so it gets past the existence check and is refused with the format's own
  // open error, not the "doesn't exist" message.
  auto folder = open(dir.path());
  EXPECT_FALSE(folder->fileOK());
  EXPECT_TRUE(log.contains(GetParam().openError + dir.path()));
}

TEST_P(ReaderTest, FrameDimensionsUpToTheLimitPass) {
  struct Case {
    uint32_t width, height;
    // The limit of 4096 is inclusive and applies to each side by itself: 4096 x 1 passes and 4097
    // x 1 doesn't, however few pixels that is. A zero side is refused with a different warning.
    bool ok;
  } cases[] = {{4096, 1, true}, {4097, 1, false}, {1, 4096, true}, {1, 4097, false}, {0, 8, false}, {8, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    SyntheticFrameOptions o;
    o.width = c.width;
    o.height = c.height;
    log.clear();
    auto reader = open(write(o));
    EXPECT_EQ(reader->fileOK(), c.ok);
    const std::string sizeText = std::to_string(c.width) + "x" + std::to_string(c.height);
    if (c.width > 4096 || c.height > 4096) {
      EXPECT_EQ(log.lines(), std::vector<std::string>{"WARNING: excessive frame size! " + sizeText});
    } else if (c.ok) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_EQ(log.lines(), std::vector<std::string>{"WARNING: empty frame size! " + sizeText});
    }
  }
}

TEST_P(ReaderTest, HostileDimensionsAreRefusedWithoutOverflow) {
  SyntheticFrameOptions o;
  o.width = 1;
  o.height = 1;
  auto bytesOut = GetParam().bytes(o);
  const size_t w = GetParam().widthField;
  // Four 0xFF bytes read the same in either byte order. The stored 4294967295 is reported as
  // 2147483647, so the reader caps the value at the largest signed 32-bit integer.
  for (size_t at : {w, w + 4}) std::memset(&bytesOut[at], 0xFF, 4);
  writeFile(dir.file("hostile"), bytesOut);
  auto reader = open(dir.file("hostile"));
  EXPECT_FALSE(reader->fileOK());
  EXPECT_TRUE(log.contains("WARNING: excessive frame size! 2147483647x2147483647"));
  // The byte count for this size, 2147483647 * 2147483647 * 4, would wrap to 4 in 32-bit
  // arithmetic. A frame of 4 bytes would seem to fit these 64, so the -1 shows that the size isn't
  // taken from a wrapped product.
  UniqueHandle buffer = newBuffer(64);
  EXPECT_EQ(reader->readFrameToBuffer(buffer.get()), -1);
  EXPECT_EQ(reader->imageWithFrameBuffer(buffer.get()), nullptr);
}

TEST_P(ReaderTest, WrongByteOrderShowsTheMagicNumberAsConverted) {
  SyntheticFrameOptions o;
  const std::string be = write(o, "be");
  o.bigEndian = false;
  const std::string le = write(o, "le");
  const bool dpx = std::string(GetParam().name) == "Dpx";
  // The frame size, read in the wrong order too, is excessive: its warning
  // comes first.
  const std::string excessive = "WARNING: excessive frame size! 1073741824x805306368";
  auto asLittle = open(be, false);
  EXPECT_FALSE(asLittle->fileOK());
  // The quoted characters are the bytes as they lie in the file, while the hex number is the value
  // after conversion. A big-endian DPX file therefore shows 'SDPX' beside the reversed 0x58504453.
  // The little-endian file below shows 'XPDS' with the same number.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{excessive, dpx ? "WARNING: file magic number = 'SDPX' (0x58504453)!"
                                                                  : "WARNING: file magic number = '\x80*_\xD7' (0xd75f2a80)!"}));
  log.clear();
  auto asBig = open(le, true);
  EXPECT_FALSE(asBig->fileOK());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{excessive, dpx ? "WARNING: file magic number = 'XPDS' (0x58504453)!"
                                                                  : "WARNING: file magic number = '\xD7_*\x80' (0xd75f2a80)!"}));
}

TEST_P(ReaderTest, SmallMagicNumbersShowAsTwoDigits) {
  SyntheticFrameOptions o;
  auto b = GetParam().bytes(o);
  // The file is opened as big-endian, so these four bytes make the value 7. It is shown as "07"
  // padded to four places, which keeps unprintable characters out of the message. The frame size
  // is untouched, so the magic number is the sole complaint.
  b[0] = 0;
  b[1] = 0;
  b[2] = 0;
  b[3] = 7;
  writeFile(dir.file("seven"), b);
  auto reader = open(dir.file("seven"));
  EXPECT_FALSE(reader->fileOK());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARNING: file magic number = '  07' (0x00000007)!"});
}

TEST_P(ReaderTest, FileSizeIsMeasuredAgainstPixelBytesOnly) {
  // 32 x 32 x 4 = 4096 bytes: a file of exactly that size passes the check
  // although its header takes the first 2048 bytes, but the frame can't be read.
  SyntheticFrameOptions o;
  o.width = 32;
  o.height = 32;
  o.dataOffset = 2048;
  // To hold its pixels the file would need 2048 + 4096 = 6144 bytes.
  o.fileSize = 4096;
  auto reader = open(write(o));
  EXPECT_TRUE(reader->fileOK());
  UniqueHandle buffer = newBuffer(4096);
  // The snapshot proves that the range is checked before anything is written: a refused read
  // leaves the caller's buffer as it was.
  const auto before = contents(buffer.get(), 4096);
  EXPECT_EQ(reader->readFrameToBuffer(buffer.get()), -1);
  EXPECT_TRUE(log.contains("would end beyond the file"));
  EXPECT_EQ(contents(buffer.get(), 4096), before);
  log.clear();
  // The preview fails for the same reason but says nothing in the log, unlike readFrameToBuffer.
  // Callers have to test for nullptr.
  EXPECT_EQ(reader->imageWithFrameBuffer(buffer.get()), nullptr);
  EXPECT_TRUE(log.lines().empty());
}

TEST_P(ReaderTest, OnePixelFrameWhoseDataEndsBeyondTheFileFails) {
  SyntheticFrameOptions o;
  o.width = 1;
  o.height = 1;
  o.dataOffset = 2048;
  // The pixel data would end at 2048 + 4 = 2052, three bytes past the end of the file. Opening
  // accepts this, so a true fileOK() doesn't promise that the frame can be read.
  o.fileSize = 2049;
  auto reader = open(write(o));
  EXPECT_TRUE(reader->fileOK());
  EXPECT_EQ(reader->readFrameToBuffer(newBuffer(4).get()), -1);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Error in readFrameToBuffer: - pixel data (4 bytes at offset 2048) would "
                                     "end beyond the file (2049 bytes)"});
}

TEST_P(ReaderTest, HugeDataOffsetIsRefused) {
  SyntheticFrameOptions o;
  o.width = 2;
  o.height = 2;
  o.dataOffset = 2048;
  auto b = GetParam().bytes(o);
  // The frame is 2 * 2 * 4 = 16 bytes, and 0xFFFFFFF0 + 16 is exactly 2^32. In 32 bits the end of
  // the data would wrap to 0 and seem to lie inside the file, so the sum must be made in a wider
  // type.
  bytes::storeBE32(&b[4], 0xFFFFFFF0u);
  writeFile(dir.file("far"), b);
  auto reader = open(dir.file("far"));
  UniqueHandle buffer = newBuffer(16);
  EXPECT_EQ(reader->readFrameToBuffer(buffer.get()), -1);
  // The field is unsigned, and said as it stands.
  EXPECT_TRUE(log.contains("at offset 4294967280) would end beyond the file")) << testing::PrintToString(log.lines());
  EXPECT_EQ(reader->imageWithFrameBuffer(buffer.get()), nullptr);
}

TEST_P(ReaderTest, FrameBufferMustHoldTheWholeFrame) {
  SyntheticFrameOptions o;
  o.width = 6;
  o.height = 4;
  auto reader = open(write(o));
  ASSERT_TRUE(reader->fileOK());
  const std::string tooSmall = "Error in readFrameToBuffer: - frameBuffer missing or too small";
  // The frame needs 96 bytes. 95 is refused here and 96 is accepted below, so the handle's size is
  // compared exactly.
  UniqueHandle oneShort = newBuffer(6 * 4 * 4 - 1);
  EXPECT_EQ(reader->readFrameToBuffer(oneShort.get()), -1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{tooSmall});
  log.clear();
  EXPECT_EQ(reader->readFrameToBuffer(nullptr), -1);
  // A handle is a pointer to a pointer, so it can be empty in two ways: the handle itself is null,
  // or it points to a null pointer. Both must be caught before the data is touched, and both give
  // the same message.
  Ptr empty = nullptr;
  EXPECT_EQ(reader->readFrameToBuffer(&empty), -1);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{tooSmall, tooSmall}));
  UniqueHandle exact = newBuffer(6 * 4 * 4);
  EXPECT_EQ(reader->readFrameToBuffer(exact.get()), 0);
  // The handle must come back unlocked after a successful read, or its block would stay pinned for
  // the caller.
  EXPECT_FALSE(HIsLocked(exact.get()));
}

TEST_P(ReaderTest, QueriesOutliveCloseButReadingFails) {
  SyntheticFrameOptions o;
  o.width = 3;
  o.height = 2;
  o.filenameField = "frame.0001";
  auto reader = open(write(o));
  // The answers below come from what was kept when the file was opened, so closing it loses
  // neither the verdict nor the header values. Just the pixels still need the open file.
  reader->closeFile();
  EXPECT_TRUE(reader->fileOK());
  EXPECT_EQ(reader->frameSize().width, 3.0f);
  EXPECT_EQ(reader->filename(), "frame.0001");
  // 24 bytes is exactly 3 * 2 * 4, so the failure below can come from the closed file alone and
  // not from the buffer size.
  UniqueHandle buffer = newBuffer(24);
  EXPECT_EQ(reader->readFrameToBuffer(buffer.get()), -1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Error trying to read pixel data in readFrameToBuffer:"});
}

TEST_P(ReaderTest, FilenameFieldEndsAtItsWidth) {
  // A name that fills the whole field leaves no room for a terminating zero. The reader has to
  // stop at the width, or the 'X' placed right after the field would join the name.
  const std::string hundred(100, 'n');
  SyntheticFrameOptions o;
  o.filenameField = hundred;
  auto b = GetParam().bytes(o);
  // The byte after the field is not part of the name.
  b[GetParam().filenameField + 100] = 'X';
  writeFile(dir.file("named"), b);
  EXPECT_EQ(open(dir.file("named"))->filename(), hundred);

  // The explicit length of 10 keeps the zero byte and "junk" in the string. The name must end at
  // the first zero, whatever follows it in the field.
  o.filenameField = std::string("short\0junk", 10);
  EXPECT_EQ(open(write(o))->filename(), "short");
}

// Red sits in bits 31-22 of a word, green in 21-12 and blue in 11-2, with the lowest two bits
// unused. Each component is shifted right by 2: 512 becomes 0x80, 0x2AB becomes 0xAA and 3 becomes
// 0. Alpha is set to 0xFF.
TEST_P(ReaderTest, PreviewKeepsTheUpperEightBitsOfEachComponent) {
  struct Case {
    uint32_t word;
    std::vector<uint8_t> rgba;
  } cases[] = {
      {1023u << 22, {0xFF, 0x00, 0x00, 0xFF}},
      {(512u << 22) | (512u << 12) | (512u << 2), {0x80, 0x80, 0x80, 0xFF}},
      {(3u << 22) | (3u << 12) | (3u << 2) | 3u, {0x00, 0x00, 0x00, 0xFF}},
      {(1u << 22) * 0x2AB | (0x155u << 12) | (0x3FFu << 2), {0xAA, 0x55, 0xFF, 0xFF}},
  };
  for (bool be : {true, false}) {
    SyntheticFrameOptions o;
    o.width = 4;
    o.height = 1;
    o.bigEndian = be;
    o.dataOffset = 2048;
    auto b = GetParam().bytes(o);
    // The same word values are stored in each file's own order, and one set of expected pixels
    // serves both. The preview must therefore decode words by byte order, although
    // readFrameToBuffer leaves them as stored.
    for (size_t i = 0; i < 4; ++i) {
      if (be) bytes::storeBE32(&b[2048 + 4 * i], cases[i].word);
      else bytes::storeLE32(&b[2048 + 4 * i], cases[i].word);
    }
    writeFile(dir.file("p"), b);
    auto reader = open(dir.file("p"), be);
    UniqueHandle buffer = newBuffer(16);
    const PreviewImage* image = reader->imageWithFrameBuffer(buffer.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelsWide(), 4);
    EXPECT_EQ(image->pixelsHigh(), 1);
    EXPECT_EQ(image->bytesPerRow(), 16u);
    // The image uses the caller's buffer as its bitmap and the words are converted in place. The
    // buffer must stay alive for as long as the image's pixels are used, and it no longer holds
    // the frame as stored.
    EXPECT_EQ(image->bitmapData(), reinterpret_cast<const uint8_t*>(*buffer));
    for (size_t i = 0; i < 4; ++i) {
      const auto px = std::vector<uint8_t>(image->bitmapData() + 4 * i, image->bitmapData() + 4 * i + 4);
      EXPECT_EQ(px, cases[i].rgba) << "pixel " << i << (be ? " big" : " little");
    }
    // Made once: a later call answers the same image and leaves its buffer alone.
    UniqueHandle other = newBuffer(16, 0x11);
    EXPECT_EQ(reader->imageWithFrameBuffer(other.get()), image);
    EXPECT_EQ(contents(other.get(), 16), std::vector<uint8_t>(16, 0x11));
  }
}

TEST_P(ReaderTest, PreviewNeedsAnOpenFileAndABigEnoughBuffer) {
  SyntheticFrameOptions o;
  o.width = 4;
  o.height = 4;
  auto reader = open(write(o));
  // The frame needs 4 * 4 * 4 = 64 bytes, so this buffer is one byte short.
  EXPECT_EQ(reader->imageWithFrameBuffer(newBuffer(63).get()), nullptr);
  EXPECT_EQ(reader->imageWithFrameBuffer(nullptr), nullptr);
  EXPECT_TRUE(log.lines().empty());
  // No preview has been made yet, so the next call can't answer with an earlier image: it needs
  // the file and finds it closed. The buffer now has the right size, which rules that out as the
  // cause.
  reader->closeFile();
  EXPECT_EQ(reader->imageWithFrameBuffer(newBuffer(64).get()), nullptr);
}

// The generator turns the Kind's name into the test's suffix, Dpx or Cineon. GoogleTest wants
// these unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Readers, ReaderTest, ::testing::Values(kDpx, kCineon),
                         [](const ::testing::TestParamInfo<Kind>& p) { return std::string(p.param.name); });

// --- What only one of the two readers does ---

TEST(DpxReader, TimecodeInBothByteOrders) {
  TempDir dir;
  for (bool be : {true, false}) {
    SyntheticFrameOptions o;
    o.bigEndian = be;
    // Read backwards, these four bytes give another number, so a missing or doubled swap shows.
    o.timecode = 0x10203015;
    const std::string path = dir.file(be ? "be.dpx" : "le.dpx");
    writeSyntheticDpx(path, o);
    const auto raw = readFile(path);
    const std::vector<uint8_t> stored(raw.begin() + 1920, raw.begin() + 1924);
    EXPECT_EQ(stored, be ? (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x15})
                         : (std::vector<uint8_t>{0x15, 0x30, 0x20, 0x10}));
    EXPECT_EQ(DpxFrameReader(path, be).timecode(), 0x10203015u);
  }
}

TEST(DpxReader, TimecodeOnlyWhereTheHeaderHoldsTheWholeField) {
  TempDir dir;
  LogCapture log;
  // All ones is the answer for "no timecode", here because there is no file at all.
  EXPECT_EQ(DpxFrameReader(dir.file("missing.dpx"), true).timecode(), 0xFFFFFFFFu);
  // Pixel data starting before 1924 overlays the timecode field (1920-1923):
  // the bytes there are pixels. From 1924 on the field is whole.
  const struct {
    // With data at 1923 a single pixel byte covers the last byte of the field, and that already
    // makes the timecode unusable. The file itself stays acceptable at all of these offsets.
    uint32_t dataOffset;
    uint32_t timecode;
  } cases[] = {{1664, 0xFFFFFFFFu}, {1920, 0xFFFFFFFFu}, {1923, 0xFFFFFFFFu},
               {1924, 0x01020304u}, {1972, 0x01020304u}, {2048, 0x01020304u}};
  for (const auto& c : cases) {
    for (bool be : {true, false}) {
      SCOPED_TRACE(testing::Message() << "data offset " << c.dataOffset << (be ? " big" : " little") << "-endian");
      SyntheticFrameOptions o;
      o.dataOffset = c.dataOffset;
      o.bigEndian = be;
      o.timecode = 0x01020304;
      const std::string path = dir.file("tc-" + std::to_string(c.dataOffset) + (be ? "be" : "le") + ".dpx");
      writeSyntheticDpx(path, o);
      DpxFrameReader reader(path, be);
      EXPECT_TRUE(reader.fileOK());
      EXPECT_EQ(reader.dataOffset(), static_cast<int32_t>(c.dataOffset));
      EXPECT_EQ(reader.timecode(), c.timecode);
    }
  }
}

// The layout fields of image element 0: what is not 10-bit RGB in filled
// words is refused by name; a field left zero or all ones is accepted.
TEST(DpxReader, LayoutFieldsDecideWhetherTheFrameIsWrapped) {
  // A field of all ones drops out of the name in a refusal: descriptor 51 with bits 0xFF is just
  // "RGBA", and descriptor 0xFF with 16 bits is "16-bit components". Leaving one field unset
  // therefore doesn't excuse the others.
  const struct {
    uint8_t descriptor;
    uint8_t bits;
    uint16_t packing;
    uint16_t encoding;
    const char* holds;  // nullptr: accepted
    // The flavour it is taken as (nullptr: 10-bit RGB words); in
    // little-endian words for the deeper ones when the file is.
    const char* flavour = nullptr;
  } cases[] = {
      {50, 10, 1, 0, nullptr},
      {0, 0, 0, 0, nullptr},
      {0xFF, 0xFF, 0xFFFF, 0xFFFF, nullptr},
      {50, 10, 0, 0, nullptr},
      {50, 16, 1, 0, nullptr, "16-bit RGB"},
      {50, 12, 1, 0, nullptr, "12-bit RGB"},
      {50, 8, 1, 0, nullptr, "8-bit RGB"},
      {51, 16, 1, 0, nullptr, "16-bit RGBA"},
      {6, 10, 1, 0, nullptr, "10-bit 1-channel luma"},
      {6, 16, 1, 0, nullptr, "16-bit 1-channel luma"},
      {51, 10, 1, 0, "10-bit RGBA"},
      {52, 10, 1, 0, "10-bit ABGR"},
      {6, 10, 2, 0, "10-bit 1-channel luma"},
      {50, 12, 2, 0, "12-bit RGB of method B"},
      {100, 10, 1, 0, nullptr, "10-bit CbYCrY 4:2:2"},
      {100, 8, 1, 0, nullptr, "8-bit CbYCrY 4:2:2"},
      {102, 10, 1, 0, "10-bit CbYCr 4:4:4"},
      {51, 0xFF, 1, 0, "RGBA"},
      {0xFF, 16, 1, 0, "16-bit components"},
      {50, 10, 2, 0, "10-bit RGB in filled 32-bit words of method B"},
      {50, 10, 7, 0, "10-bit RGB of packing 7"},
      {50, 10, 1, 1, "run-length encoded 10-bit RGB"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    for (bool be : {true, false}) {
      SCOPED_TRACE(testing::Message() << int{c.descriptor} << "/" << int{c.bits} << "/" << c.packing << "/"
                                      << c.encoding << (be ? " big" : " little") << "-endian");
      SyntheticFrameOptions o;
      o.bigEndian = be;
      std::vector<uint8_t> b = syntheticDpxBytes(o);
      b[800] = c.descriptor;
      b[803] = c.bits;
      // The descriptor and bit depth are single bytes and need no ordering. Packing and encoding
      // are 16 bits wide and must be stored in the file's order, or packing 1 would be read as
      // 256.
      if (be) {
        bytes::storeBE16(&b[804], c.packing);
        bytes::storeBE16(&b[806], c.encoding);
      } else {
        b[804] = static_cast<uint8_t>(c.packing);
        b[805] = static_cast<uint8_t>(c.packing >> 8);
        b[806] = static_cast<uint8_t>(c.encoding);
        b[807] = static_cast<uint8_t>(c.encoding >> 8);
      }
      const std::string path = dir.file("layout.dpx");
      writeFile(path, b);
      // Made anew for each case and before the reader, because the constructor already opens and
      // judges the file. A log shared by all cases would carry earlier refusals into the check for
      // an empty one.
      LogCapture log;
      DpxFrameReader reader(path, be);
      if (c.holds == nullptr && c.flavour == nullptr) {
        EXPECT_TRUE(reader.fileOK());
        EXPECT_EQ(reader.refusal(), "");
        EXPECT_TRUE(log.lines().empty());
      } else if (c.holds == nullptr) {
        // Taken as its flavour; the synthetic file holds 10-bit RGB's bytes,
        // which may be too few for it, and nothing else is said.
        std::string expected = c.flavour;
        // 8-bit components have no byte order within them, so their flavour has one name for both
        // kinds of file.
        if (!be && c.bits > 8) expected += " in little-endian words";
        EXPECT_EQ(FlavourRow(reader.flavour()).name, expected);
        // For example, 16-bit RGB takes 6 bytes a pixel, so a 64 x 48 frame needs 18432 bytes,
        // while the 10-bit words amount to 12288. The flavour is still set when the file is
        // refused for its size.
        EXPECT_TRUE(reader.refusal().empty() || reader.refusal() == "the file is smaller than its frame's pixel data")
            << reader.refusal();
      } else {
        EXPECT_FALSE(reader.fileOK());
        EXPECT_EQ(reader.refusal(), std::string(c.holds) + ", which no uncompressed movie codec holds");
        EXPECT_TRUE(log.contains(path + " holds " + c.holds + ", which no uncompressed movie codec holds"))
            << testing::PrintToString(log.lines());
      }
    }
  }
}

// Packing 0 is also what a writer that fills nothing in leaves, so a file
// long enough for filled words is read as filled; one that holds only the
// packed words (GraphicsMagick's "packed") is packed, its rows padded to
// words or running on by its exact size; a size between, which could be
// filled words cut short, is named and refused, and one too short for any
// is filled words cut short. 65 pixels of 30 bits
// leave 30 bits of padding at each row's end.
TEST(DpxReader, PackedTenBitRgbIsNamedByItsFileSize) {
  TempDir dir;
  for (bool be : {true, false}) {
    SCOPED_TRACE(be ? "big-endian" : "little-endian");
    SyntheticFrameOptions o;
    // The default width of 64 wouldn't do: 64 * 30 = 1920 bits are exactly 60 words, so padded
    // rows and rows that run on would have the same size and couldn't be told apart.
    o.width = 65;
    o.bigEndian = be;
    std::vector<uint8_t> b = syntheticDpxBytes(o);
    // Both bytes are cleared, which gives packing 0 in either byte order.
    b[804] = 0;
    b[805] = 0;
    const size_t filled = size_t{o.width} * o.height * 4;
    // A row is 65 * 30 = 1950 bits, rounded up to 61 words or 244 bytes, and 48 rows make 11712.
    // The division has to come before the multiplication by 4, so that each row is rounded to
    // whole words.
    const size_t padded = (size_t{o.width} * 30 + 31) / 32 * 4 * o.height;
    // Here the rounding happens once for the whole frame: 65 * 48 * 30 = 93600 bits are 2925
    // words, or 11700 bytes. Filled words take 12480.
    const size_t runOn = (size_t{o.width} * o.height * 30 + 31) / 32 * 4;
    ASSERT_LT(runOn, padded);
    const struct {
      size_t pixelBytes;
      PixelFlavour flavour;
      const char* refusal;
    } sizes[] = {
        {filled, PixelFlavour::rgb10Filled, ""},
        {padded, be ? PixelFlavour::rgb10PackedBig : PixelFlavour::rgb10PackedLittle, ""},
        {runOn, be ? PixelFlavour::rgb10PackedRunBig : PixelFlavour::rgb10PackedRunLittle, ""},
        {runOn + 4, PixelFlavour::rgb10Filled,
         "10-bit RGB of packing 0 in 11704 bytes, the size of neither filled words (12480 bytes) nor packed rows "
         "padded to words (11712) or run on (11700), which no uncompressed movie codec holds"},
        {padded + 4, PixelFlavour::rgb10Filled,
         "10-bit RGB of packing 0 in 11716 bytes, the size of neither filled words (12480 bytes) nor packed rows "
         "padded to words (11712) or run on (11700), which no uncompressed movie codec holds"},
        // Filled words cut short, which reading them finds.
        {runOn - 4, PixelFlavour::rgb10Filled, ""},
    };
    for (const auto& size : sizes) {
      SCOPED_TRACE(size.pixelBytes);
      // The cut counts from the data offset, so the header stays whole and the number of pixel
      // bytes is the one thing that changes between cases.
      std::vector<uint8_t> cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(o.dataOffset + size.pixelBytes));
      const std::string path = dir.file("packed.dpx");
      writeFile(path, cut);
      LogCapture log;
      DpxFrameReader reader(path, be);
      EXPECT_EQ(reader.refusal(), size.refusal);
      // The flavour is compared just where the frame is accepted; for a refused size the message
      // is what counts.
      if (*size.refusal == '\0') {
        EXPECT_EQ(reader.flavour(), size.flavour);
      }
    }
  }
}

TEST(DpxReader, LayoutFieldsOverlaidByPixelsAreNotJudged) {
  // Pixels from offset 800 on cover the element's layout fields: what lies
  // there says nothing about the layout, and the frame is read as before.
  TempDir dir;
  SyntheticFrameOptions o;
  // The width and height at 772 and 776 end before this offset and can still be read. The
  // descriptor at 800, the bit depth at 803 and the packing and encoding at 804 and 806 are all
  // covered.
  o.dataOffset = 800;
  o.timecode = 0xFFFFFFFFu;
  writeSyntheticDpx(dir.file("low.dpx"), o);
  LogCapture log;
  EXPECT_TRUE(DpxFrameReader(dir.file("low.dpx"), true).fileOK());
}

// One channel that differs is enough to refuse the frame, as {10, 10, 16} shows. Zero or all ones
// counts as not filled in and passes. For a single channel the designator decides the name: 0
// gives "luma", 1 gives no such word.
TEST(CineonReader, ChannelsAndBitsDecideWhetherTheFrameIsWrapped) {
  const struct {
    uint8_t channels;
    uint8_t bits[3];
    uint8_t designator;
    const char* holds;
  } cases[] = {
      {3, {10, 10, 10}, 1, nullptr},
      {0, {0, 0, 0}, 1, nullptr},
      {0xFF, {0xFF, 0xFF, 0xFF}, 1, nullptr},
      {3, {8, 8, 8}, 1, "8-bit RGB"},
      {3, {10, 10, 16}, 1, "16-bit RGB"},
      {1, {10, 0, 0}, 0, "10-bit 1-channel luma"},
      {1, {10, 0, 0}, 1, "10-bit 1-channel"},
      {4, {10, 10, 10}, 1, "10-bit 4-channel"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.channels} << " channels, " << int{c.bits[0]} << " bits");
    std::vector<uint8_t> b = syntheticCineonBytes({});
    b[193] = c.channels;
    // Each channel has a 28-byte block starting at 196 with its bit depth in the third byte, so
    // these writes go to 198, 226 and 254. The designator at 197 belongs to the first channel.
    for (size_t ch = 0; ch < 3; ++ch) b[196 + 28 * ch + 2] = c.bits[ch];
    b[197] = c.designator;
    const std::string path = dir.file("layout.cin");
    writeFile(path, b);
    LogCapture log;
    CineonFrameReader reader(path, true);
    EXPECT_EQ(reader.fileOK(), c.holds == nullptr);
    EXPECT_EQ(reader.refusal(), c.holds ? std::string(c.holds) + ", which no uncompressed movie codec holds" : "");
  }
}

TEST(DpxReader, LongerHeaderSelectorNeedsALargerFile) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 1;
  o.height = 1;
  o.dataOffset = 2048;
  // Large enough for the 1 x 1 frame, which ends at 2052, but smaller than the 2080-byte header
  // that selector 2 asks for. The file opens normally and fails when the longer header is
  // requested.
  o.fileSize = 2060;
  writeSyntheticDpx(dir.file("a.dpx"), o);
  DpxFrameReader reader(dir.file("a.dpx"), true);
  // Capturing starts after the reader is made, so the expected line can come from this call alone.
  LogCapture log;
  reader.extractDPXHeader(2);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Error: dpx header size (2080 bytes) is larger than file (2060 bytes)"});
}

TEST(CineonReader, FrameSizeComesFromTheFirstChannel) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 6;
  o.height = 4;
  auto b = syntheticCineonBytes(o);
  // Channels 1 and 2 (28 bytes each after channel 0) claim another size.
  for (size_t ch : {1, 2}) {
    // This puts the false widths at 228 and 256 and the false heights at 232 and 260. The first
    // channel's fields at 200 and 204 keep 6 and 4.
    bytes::storeBE32(&b[200 + 28 * ch], 3000);
    bytes::storeBE32(&b[204 + 28 * ch], 2000);
  }
  writeFile(dir.file("a.cin"), b);
  CineonFrameReader reader(dir.file("a.cin"), true);
  EXPECT_TRUE(reader.fileOK());
  EXPECT_EQ(reader.frameSize().width, 6.0f);
  EXPECT_EQ(reader.frameSize().height, 4.0f);
}

TEST(ReaderKinds, EachReaderRefusesTheOtherFormat) {
  TempDir dir;
  LogCapture log;
  writeSyntheticDpx(dir.file("a.dpx"));
  writeSyntheticCineon(dir.file("a.cin"));
  EXPECT_FALSE(CineonFrameReader(dir.file("a.dpx"), true).fileOK());
  EXPECT_FALSE(DpxFrameReader(dir.file("a.cin"), true).fileOK());
  // Both files are opened in their right byte order, so the numbers appear unreversed: 0x53445058
  // here, against 0x58504453 when a DPX file is read the wrong way round.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING: file magic number = 'SDPX' (0x53445058)!",
                                                   "WARNING: file magic number = '\x80*_\xD7' (0x802a5fd7)!"}));
}

TEST(PreviewImage, WritesAPngThatImageMagickReadsBack) {
  TempDir dir;
  std::vector<uint8_t> pixels(3 * 2 * 4);
  // The 24 values run from 1 to 208 without a repeat, so a swapped channel, row or pixel changes
  // the result. The alpha bytes vary too (28, 64, 100 and so on), so the PNG must keep alpha and
  // leave the colours unscaled by it.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 9 + 1);
  auto image = PreviewImage::create(pixels.data(), 3, 2);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(WritePNG(*image, dir.file("p.png")));
  std::string out;
  // This needs ImageMagick's convert at that path. Raw RGBA at depth 8 gives one byte per
  // component, so the output can be compared with the source pixels directly.
  ASSERT_EQ(run("/usr/bin/convert " + shellQuote(dir.file("p.png")) + " -depth 8 rgba:-", &out), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), pixels);
  EXPECT_FALSE(WritePNG(*image, dir.file("no-such-folder/p.png")));
  EXPECT_EQ(PreviewImage::create(nullptr, 3, 2), nullptr);
  EXPECT_EQ(PreviewImage::create(pixels.data(), 0, 2), nullptr);
}

}  // namespace
