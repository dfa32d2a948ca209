/*
 * Builds DPX and Cineon frames in memory, has ImageMagick and ffmpeg write others, derives
 * byte-swapped twins and cuts out the pixel bytes a reader should return. Both synthetic builders
 * start from 2048 zero bytes, set header fields through put32, put16 and putText, and end with
 * finishFrame, which lays the pixels and fixes the length. That order matters, since pixels may
 * overwrite header fields. The twin and the expected bytes both come from the offset stored at
 * byte 4, so changes to the header layout must be made in the builders and the readers alike.
 */
#include "support/DpxFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/TempDir.h"

namespace testsupport {

namespace {

constexpr uint32_t kDpxMagic = 0x53445058u;
constexpr uint32_t kCineonMagic = 0x802A5FD7u;
constexpr size_t kHeaderSize = 2048;

// Stores all four bytes or none: a field that would cross the end of the buffer is dropped
// silently. For 0x01020304 the shifts run 24, 16, 8, 0 in big-endian order, giving 01 02 03 04,
// and 0, 8, 16, 24 otherwise, giving 04 03 02 01.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v, bool bigEndian) {
  if (at + 4 > b.size()) return;
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> shift);
  }
}

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v, bool bigEndian) {
  if (at + 2 > b.size()) return;
  b[at] = static_cast<uint8_t>(bigEndian ? v >> 8 : v);
  b[at + 1] = static_cast<uint8_t>(bigEndian ? v : v >> 8);
}

// Unlike put32 this has no bounds check, so callers must test the buffer's size before reading.
uint32_t get32(const std::vector<uint8_t>& b, size_t at, bool bigEndian) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    v |= uint32_t{b[at + static_cast<size_t>(i)]} << shift;
  }
  return v;
}

// Adds no terminator and clears nothing: a shorter text ends in NULs only because the builders
// start from zeroed bytes. The field must lie inside the buffer.
void putText(std::vector<uint8_t>& b, size_t at, size_t field, const std::string& text) {
  std::memcpy(b.data() + at, text.data(), std::min(field, text.size()));
}

// Lays the pixel pattern at the data offset, over whatever header bytes are
// there, and fits the file to the size asked for.
void finishFrame(std::vector<uint8_t>& b, const SyntheticFrameOptions& o) {
  const uint64_t pixels = uint64_t{o.width} * o.height;
  const uint64_t end = uint64_t{o.dataOffset} + pixels * 4;
  // Only ever grows the buffer, so a small frame whose pixels end inside the header keeps all 2048
  // bytes. The default 64x48 frame at 8192 ends at 8192 + 3072 * 4 = 20480.
  b.resize(std::max<uint64_t>(b.size(), end), 0);
  for (uint64_t i = 0; i < pixels; ++i) {
    put32(b, o.dataOffset + i * 4, syntheticPixelWord(o.seed, static_cast<uint32_t>(i)), o.bigEndian);
  }
  // Comes after the pixels so that a smaller size really cuts pixel data off; a larger one adds
  // zeros behind it.
  if (o.fileSize) b.resize(*o.fileSize, 0);
}

// A field that crosses limit even partly is left whole, never half reversed.
bool swapRange(std::vector<uint8_t>& b, size_t at, size_t width, size_t limit) {
  if (at + width > limit || at + width > b.size()) return false;
  std::reverse(b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + width));
  return true;
}

}  // namespace

// Depends on its arguments alone, so a test can work out any pixel without the file. The seed
// fills the upper 32 bits and the index the lower, so no two pairs start from the same value.
uint32_t syntheticPixelWord(uint32_t seed, uint32_t index) {
  // splitmix-style mixing: every pixel and every seed differs, and a word
  // read in the wrong byte order or from the wrong place shows at once.
  uint64_t z = (uint64_t{seed} << 32 | index) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<uint32_t>(z) & ~3u;
}

std::vector<uint8_t> syntheticDpxBytes(const SyntheticFrameOptions& o) {
  std::vector<uint8_t> b(kHeaderSize, 0);
  const bool be = o.bigEndian;
  // The length finishFrame will reach, needed earlier because the header records it. An 8x6 frame
  // at offset 1664 ends at 1856, so the result is 2048.
  const uint64_t total = std::max<uint64_t>(kHeaderSize, uint64_t{o.dataOffset} + uint64_t{o.width} * o.height * 4);
  put32(b, 0, kDpxMagic, be);
  put32(b, 4, o.dataOffset, be);
  putText(b, 8, 8, "V2.0");
  // A requested fileSize is recorded here too, so the header of a cut frame agrees with its real
  // length and the shortage shows only against the offset and dimensions.
  put32(b, 16, static_cast<uint32_t>(o.fileSize.value_or(total)), be);
  put32(b, 20, 1, be);
  // The generic part of 1664 bytes and the industry part of 384 add up to kHeaderSize; they stay
  // the same when dataOffset is lower.
  put32(b, 24, 1664, be);
  put32(b, 28, 384, be);
  put32(b, 32, 0, be);
  if (o.filenameField) putText(b, 36, 100, *o.filenameField);
  putText(b, 136, 24, "2026:01:01:00:00:00");
  putText(b, 160, 100, "seq2mov test fixture");
  put32(b, 660, 0xFFFFFFFFu, be);
  put16(b, 768, 0, be);
  put16(b, 770, 1, be);
  put32(b, 772, o.width, be);
  put32(b, 776, o.height, be);
  // Image element 0: unsigned 10-bit RGB, filled 32-bit words (method A).
  put32(b, 780, 0, be);
  put32(b, 784, 0, be);
  // The highest code value of a 10-bit component, in step with the bit depth of 10 stored at 803.
  put32(b, 792, 1023, be);
  b[800] = 50;  // RGB
  b[801] = 2;   // linear
  b[802] = 2;
  b[803] = 10;
  put16(b, 804, 1, be);
  put16(b, 806, 0, be);
  // Repeats the offset at byte 4 for this image element; the two must agree, as readers may use
  // either.
  put32(b, 808, o.dataOffset, be);
  put32(b, 1724, o.filmFrameRateBits, be);
  put32(b, 1920, o.timecode, be);
  put32(b, 1924, 0, be);
  put32(b, 1940, o.televisionFrameRateBits, be);
  // Must stay last. With dataOffset 1664 an 8x6 frame covers bytes 1664 to 1855, so the film rate
  // at 1724 becomes pixel data while the timecode at 1920 survives.
  finishFrame(b, o);
  return b;
}

std::vector<uint8_t> syntheticCineonBytes(const SyntheticFrameOptions& o) {
  std::vector<uint8_t> b(kHeaderSize, 0);
  const bool be = o.bigEndian;
  const uint64_t total = std::max<uint64_t>(kHeaderSize, uint64_t{o.dataOffset} + uint64_t{o.width} * o.height * 4);
  put32(b, 0, kCineonMagic, be);
  put32(b, 4, o.dataOffset, be);
  put32(b, 8, 1024, be);
  put32(b, 12, 1024, be);
  put32(b, 16, 0, be);
  put32(b, 20, static_cast<uint32_t>(o.fileSize.value_or(total)), be);
  putText(b, 24, 8, "V4.5");
  if (o.filenameField) putText(b, 32, 100, *o.filenameField);
  b[192] = 0;  // orientation
  b[193] = 3;  // channels
  for (size_t c = 0; c < 3; ++c) {
    // Channel records are 28 bytes apart, so the widths land at 200, 228 and 256.
    // expectedPixelBytes reads only the first record's.
    const size_t ch = 196 + 28 * c;
    b[ch + 1] = static_cast<uint8_t>(c + 1);  // red, green, blue
    b[ch + 2] = 10;
    put32(b, ch + 4, o.width, be);
    put32(b, ch + 8, o.height, be);
  }
  finishFrame(b, o);
  return b;
}

void writeSyntheticDpx(const std::string& path, const SyntheticFrameOptions& options) {
  writeFile(path, syntheticDpxBytes(options));
}

void writeSyntheticCineon(const std::string& path, const SyntheticFrameOptions& options) {
  writeFile(path, syntheticCineonBytes(options));
}

bool makeDpxWithImageMagick(const std::string& path, uint32_t width, uint32_t height,
                            const std::string& timecode, uint32_t seed) {
  std::string cmd = "/usr/bin/convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                    " -seed " + std::to_string(seed) + " plasma:fractal -depth 10";
  if (!timecode.empty()) cmd += " -define dpx:television.time.code=" + shellQuote(timecode);
  // The "dpx:" prefix sets the output format whatever extension path has. The command goes through
  // a shell, hence the quoting.
  cmd += " " + shellQuote("dpx:" + path) + " 2>&1";
  return run(cmd) == 0;
}

bool makeCineonWithImageMagick(const std::string& path, uint32_t width, uint32_t height,
                               uint32_t seed) {
  const std::string cmd = "/usr/bin/convert -size " + std::to_string(width) + "x" +
                          std::to_string(height) + " -seed " + std::to_string(seed) +
                          " plasma:fractal -depth 10 " + shellQuote("cin:" + path) + " 2>&1";
  return run(cmd) == 0;
}

// The select filter passes only the frame numbered frameIndex. The comma inside eq() is escaped
// because a bare one would separate two filters.
bool makeDpxWithFfmpeg(const std::string& path, uint32_t width, uint32_t height, bool bigEndian,
                       uint32_t frameIndex) {
  // gbrp10 is the encoder's 10-bit RGB format: one pixel per filled word,
  // red in the top ten bits; the be/le variant picks the file's byte order.
  const std::string cmd = "/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" +
                          std::to_string(width) + "x" + std::to_string(height) +
                          ":rate=25 -vf " + shellQuote("select=eq(n\\," + std::to_string(frameIndex) + ")") +
                          " -frames:v 1 -pix_fmt " + (bigEndian ? "gbrp10be" : "gbrp10le") +
                          " -f image2 -c:v dpx " + shellQuote(path) + " 2>&1";
  return run(cmd) == 0;
}

bool toLittleEndianDpx(const std::string& in, const std::string& out) {
  std::vector<uint8_t> b = readFile(in);
  if (b.size() < kHeaderSize) return false;
  // Read as big-endian only, so a file that is already little-endian fails the test below and
  // can't be swapped back.
  const uint32_t magic = get32(b, 0, true);
  if (magic != kDpxMagic && magic != kCineonMagic) return false;
  // Has to be fetched before the swaps below, which reverse these same four bytes.
  const uint32_t dataOffset = get32(b, 4, true);
  // Header fields that the pixel data overlaps are pixels, not fields.
  const size_t limit = std::min<size_t>(kHeaderSize, dataOffset);
  // With the data at 1664, limit is 1664: the field at 1640 is swapped, the one at 1712 refused.
  // Without that, its bytes would be reversed here and again, as pixels, by the last loop.
  auto s32 = [&](size_t at) { swapRange(b, at, 4, limit); };
  auto s16 = [&](size_t at) { swapRange(b, at, 2, limit); };
  if (magic == kDpxMagic) {
    for (size_t at : {0, 4, 16, 20, 24, 28, 32, 660, 772, 776}) s32(at);
    s16(768);
    s16(770);
    for (size_t at : {780, 784, 788, 792, 796, 808, 812, 816}) s32(at);
    s16(804);
    s16(806);
    for (size_t at : {1408, 1412, 1416, 1420, 1424, 1428, 1628, 1632, 1636, 1640}) s32(at);
    for (size_t at : {1620, 1622, 1624, 1626}) s16(at);
    for (size_t at : {1712, 1716, 1720, 1724, 1728}) s32(at);
    for (size_t at = 1920; at < 1928; at += 4) s32(at);
    // Skips 1928 to 1931, which are single-byte fields with no byte order.
    for (size_t at = 1932; at < 1972; at += 4) s32(at);
  } else {
    for (size_t at : {0, 4, 8, 12, 16, 20, 1072}) s32(at);
    // The count comes from the file; the header has room for eight channel records, ending at 196
    // + 28 * 8 = 420.
    const size_t channels = std::min<size_t>(b[193], 8);
    for (size_t c = 0; c < channels; ++c) {
      // Each record opens with four single bytes, so swapping starts at its fifth: 200 to 223 for
      // the first channel, 228 to 251 for the second.
      for (size_t at = 200 + 28 * c; at < 224 + 28 * c; at += 4) s32(at);
    }
  }
  // Runs to the end of the file, so padding behind the pixels is reversed too; one to three
  // leftover bytes stay as they are.
  for (size_t at = dataOffset; at + 4 <= b.size(); at += 4) swapRange(b, at, 4, b.size());
  writeFile(out, b);
  return true;
}

std::vector<uint8_t> expectedPixelBytes(const std::string& path) {
  const std::vector<uint8_t> b = readFile(path);
  // The furthest field read below is the DPX height, at 776 to 779.
  if (b.size() < 780) return {};
  bool be;
  bool dpx;
  const uint32_t first = get32(b, 0, true);
  if (first == kDpxMagic || first == kCineonMagic) be = true;
  else if (get32(b, 0, false) == kDpxMagic || get32(b, 0, false) == kCineonMagic) be = false;
  else return {};
  dpx = get32(b, 0, be) == kDpxMagic;
  const uint64_t offset = get32(b, 4, be);
  const uint64_t w = get32(b, dpx ? 772 : 200, be);
  const uint64_t h = get32(b, dpx ? 776 : 204, be);
  const uint64_t end = offset + w * h * 4;
  if (end > b.size()) return {};
  // Bytes are returned as stored, so a frame and its little-endian twin give different results.
  return std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(offset),
                              b.begin() + static_cast<std::ptrdiff_t>(end));
}

// Replaces the file it reads, so a second call would wrap the finished DPX as if it were raw
// pixels. The pixel count isn't checked against width and height.
void wrapAsCbYCrYDpx(const std::string& path, uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels = readFile(path);
  std::vector<uint8_t> file(8192 + pixels.size(), 0);
  const auto be32 = [&file](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  be32(0, 0x53445058u);
  be32(4, 8192);
  std::memcpy(&file[8], "V2.0", 4);
  be32(16, static_cast<uint32_t>(8192 + pixels.size()));
  // A 16-bit big-endian field at 770 whose high byte is already zero, so setting the low byte is
  // enough; 805 works the same way.
  file[771] = 1;  // one image element
  be32(772, width);
  be32(776, height);
  file[800] = 100;
  file[803] = 8;
  file[805] = 1;  // filled, method A
  be32(808, 8192);
  be32(1920, 0xFFFFFFFFu);
  std::copy(pixels.begin(), pixels.end(), file.begin() + 8192);
  writeFile(path, file);
}

}  // namespace testsupport
