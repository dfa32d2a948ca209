// Frames in every layout the tools write that a QuickTime uncompressed
// codec holds: converted by the program, each movie decodes in ffmpeg to the
// pixels ffmpeg decodes from the frames themselves, compared at the frames'
// own pixel format. Frames whose bytes are the codec's also make reference
// movies whose flattened copy decodes the same; the others are refused as
// references, saying why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/DpxFixtures.h"
#include "support/MovieBytes.h"
#include "support/TempDir.h"

using namespace testsupport;

namespace {

const std::string kProgram = std::string(SEQ2MOV_BINARY_DIR) + "/seq2mov";

struct FlavourCase {
  const char* name;
  // Writes frame N (1 or 2) at OUT; %N is the frame's number, which makes
  // the two frames differ.
  const char* command;
  const char* tool;         // skipped when it is not installed
  const char* pixelFormat;  // ffmpeg's for the comparison
  const char* codec;
  bool direct;
  const char* pixels;  // what inspect says the movie holds
  // Turns what the command wrote into the frame (none: it wrote the frame).
  void (*finish)(const std::string& path) = nullptr;
  // ffmpeg can't decode the frames: the command also writes the same
  // picture at PEER as filled 10-bit words, which ffmpeg decodes, and the
  // movie must be byte for byte the one those frames make.
  bool filledPeer = false;
};

// No tool here writes 4:2:2 DPX: ffmpeg's raw CbYCrY (its uyvy422) under a
// DPX header of descriptor 100, which ffmpeg's DPX decoder reads.
void asCbYCrYDpx(const std::string& path) { wrapAsCbYCrYDpx(path, 64, 48); }

// ffmpeg's test picture at frame N, in a pixel format.
#define FFMPEG_FRAME(fmt) "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:rate=1 -ss %N -frames:v 1 -pix_fmt " fmt " OUT"
#define IM_PLASMA "/usr/bin/convert -seed %N -size 64x48 plasma:fractal "
#define IM_ALPHA "-alpha on -channel A -evaluate set 50% +channel "
// GraphicsMagick's 10-bit RGB packed into words and filled, of ffmpeg's
// test picture at frame N, in a byte order. 66 pixels of 30 bits end each
// row 4 bits short of a word, which GraphicsMagick pads.
#define GM_PACKED(endian)                                                                                         \
  "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=66x48:rate=1 -ss %N -frames:v 1 -pix_fmt rgb48be OUT.png && " \
  "gm convert OUT.png -endian " endian " -depth 10 -define dpx:packing-method=packed OUT && "                     \
  "gm convert OUT.png -endian " endian " -depth 10 -define dpx:packing-method=a PEER && rm OUT.png"

const FlavourCase kCases[] = {
    {"FfmpegRgb48be", FFMPEG_FRAME("rgb48be"), "ffmpeg", "rgb48be", "b48r", true, "16-bit RGB"},
    {"FfmpegRgb48le", FFMPEG_FRAME("rgb48le"), "ffmpeg", "rgb48le", "b48r", false, "16-bit RGB"},
    {"FfmpegGbrp12be", FFMPEG_FRAME("gbrp12be"), "ffmpeg", "gbrp12be", "b48r", true, "16-bit RGB"},
    {"FfmpegGbrp12le", FFMPEG_FRAME("gbrp12le"), "ffmpeg", "gbrp12le", "b48r", false, "16-bit RGB"},
    {"FfmpegRgba64be", FFMPEG_FRAME("rgba64be"), "ffmpeg", "rgba64be", "b64a", false, "16-bit ARGB"},
    {"FfmpegRgba64le", FFMPEG_FRAME("rgba64le"), "ffmpeg", "rgba64le", "b64a", false, "16-bit ARGB"},
    {"FfmpegRgb24", FFMPEG_FRAME("rgb24"), "ffmpeg", "rgb24", "raw ", true, "8-bit RGB"},
    {"FfmpegRgba", FFMPEG_FRAME("rgba"), "ffmpeg", "rgba", "raw ", false, "8-bit ARGB"},
    // ffmpeg decodes 'raw ' grey through its palette, which it turns into
    // grey with a rounding: compared as RGB, exact both ways.
    {"FfmpegGray", FFMPEG_FRAME("gray"), "ffmpeg", "rgb24", "raw ", true, "8-bit grey"},
    {"FfmpegGray16be", FFMPEG_FRAME("gray16be"), "ffmpeg", "gray16be", "b16g", true, "16-bit grey"},
    {"FfmpegGray16le", FFMPEG_FRAME("gray16le"), "ffmpeg", "gray16le", "b16g", false, "16-bit grey"},
    {"FfmpegCbYCrY", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:rate=1 -ss %N -frames:v 1 -f rawvideo "
                     "-pix_fmt uyvy422 OUT",
     "ffmpeg", "uyvy422", "2vuy", true, "8-bit Y'CbCr 4:2:2", asCbYCrYDpx},
    {"ImageMagick16Bit", IM_PLASMA "-depth 16 OUT", "/usr/bin/convert", "rgb48be", "b48r", true, "16-bit RGB"},
    {"ImageMagick12Bit", IM_PLASMA "-depth 12 OUT", "/usr/bin/convert", "gbrp12be", "b48r", true, "16-bit RGB"},
    {"ImageMagick8Bit", IM_PLASMA "-depth 8 OUT", "/usr/bin/convert", "rgb24", "raw ", true, "8-bit RGB"},
    {"ImageMagickRgba8", IM_PLASMA IM_ALPHA "-depth 8 OUT", "/usr/bin/convert", "rgba", "raw ", false, "8-bit ARGB"},
    {"ImageMagickRgba16", IM_PLASMA IM_ALPHA "-depth 16 OUT", "/usr/bin/convert", "rgba64be", "b64a", false, "16-bit ARGB"},
    {"ImageMagickRgba12", IM_PLASMA IM_ALPHA "-depth 12 OUT", "/usr/bin/convert", "gbrap12be", "b64a", false, "16-bit ARGB"},
    {"ImageMagickLuma8", "/usr/bin/convert -size 64x48 gradient:gray%N0-gray90 -depth 8 OUT", "/usr/bin/convert", "rgb24",
     "raw ", true, "8-bit grey"},
    {"ImageMagickLuma10", "/usr/bin/convert -size 64x48 gradient:gray%N0-gray90 -depth 10 OUT", "/usr/bin/convert",
     "gray10be", "b16g", false, "16-bit grey"},
    {"ImageMagickLuma16", "/usr/bin/convert -size 64x48 gradient:gray%N0-gray90 -depth 16 OUT", "/usr/bin/convert",
     "gray16be", "b16g", true, "16-bit grey"},
    {"GraphicsMagick16Bit", "gm convert -size 64x48 plasma:fractal -depth 16 OUT", "gm", "rgb48be", "b48r", true, "16-bit RGB"},
    {"GraphicsMagick12Bit", "gm convert -size 64x48 plasma:fractal -depth 12 OUT", "gm", "gbrp12be", "b48r", true, "16-bit RGB"},
    {"OiiotoolLittleEndian16Bit",
     IM_PLASMA "-depth 10 OUT.src.tif && oiiotool OUT.src.tif -d uint16 -o OUT && rm OUT.src.tif", "oiiotool",
     "rgb48le", "b48r", false, "16-bit RGB"},
    {"GraphicsMagickPacked10Bit", GM_PACKED("MSB"), "gm", "gbrp10le", "R10k", false, "10-bit RGB", nullptr, true},
    {"GraphicsMagickPacked10BitLittleEndian", GM_PACKED("LSB"), "gm", "gbrp10le", "R10k", false, "10-bit RGB", nullptr,
     true},
};

std::string substituted(std::string command, const std::string& out, int n, const std::string& peer = "") {
  for (size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, shellQuote(out));
  for (size_t at; (at = command.find("PEER")) != std::string::npos;) command.replace(at, 4, shellQuote(peer));
  for (size_t at; (at = command.find("%N")) != std::string::npos;) command.replace(at, 2, std::to_string(n));
  return command;
}

// ffmpeg's decoding of a file (every frame) at a pixel format.
std::string decoded(const std::string& path, const char* pixelFormat, const char* extra = "") {
  std::string out;
  const int rc = run("ffmpeg -nostdin -v error " + std::string(extra) + " -i " + shellQuote(path) +
                         " -f rawvideo -pix_fmt " + pixelFormat + " - 2>/dev/null",
                     &out);
  return rc == 0 ? out : std::string();
}

std::string codecTag(const std::string& movie) {
  std::string tag;
  run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string -of csv=p=0 " + shellQuote(movie),
      &tag);
  while (!tag.empty() && (tag.back() == '\n' || tag.back() == '\r')) tag.pop_back();
  return tag;
}

class Flavours : public ::testing::TestWithParam<FlavourCase> {};

TEST_P(Flavours, MovieDecodesToTheFramesPixels) {
  const FlavourCase& c = GetParam();
  if (run(std::string("command -v ") + c.tool + " >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << c.tool << " is not installed here";
  }
  TempDir dir;
  const std::string seq = dir.file("seq");
  const std::string peerSeq = dir.file("peer");
  ASSERT_EQ(run("mkdir -p " + shellQuote(seq) + " " + shellQuote(peerSeq)), 0);
  std::string framePixels;
  for (int n = 1; n <= 2; ++n) {
    const std::string name = "/shot." + std::to_string(1000 + n) + ".dpx";
    const std::string frame = seq + name;
    const std::string command = substituted(c.command, frame, n, peerSeq + name);
    ASSERT_EQ(run(command + " 2>&1"), 0) << command;
    if (c.finish != nullptr) c.finish(frame);
    const std::string pixels = decoded(c.filledPeer ? peerSeq + name : frame, c.pixelFormat);
    ASSERT_FALSE(pixels.empty()) << frame;
    framePixels += pixels;
  }

  const std::string movie = dir.file("self.mov");
  std::string out;
  ASSERT_EQ(run(kProgram + " convert " + shellQuote(seq + "/shot.1001.dpx") + " --custom-name self -o " +
                    shellQuote(dir.path()) + " --checksums 2>&1",
                &out),
            0)
      << out;
  const std::string self = dir.file("self_.mov");
  EXPECT_EQ(codecTag(self), c.codec);
  // The codec's own description: its depth, and the 10-bit words' byte-order
  // and range extensions only for them.
  const std::vector<uint8_t> bytes = readFile(self);
  const std::string file(bytes.begin(), bytes.end());
  const size_t stsd = file.find("stsd");
  ASSERT_NE(stsd, std::string::npos);
  const size_t entry = stsd + 12;  // after the type, version/flags and count
  ASSERT_EQ(file.substr(entry + 4, 4), c.codec);
  const int depth = static_cast<uint8_t>(file[entry + 82]) << 8 | static_cast<uint8_t>(file[entry + 83]);
  EXPECT_EQ(depth, std::string(c.codec) == "b64a" || std::string(c.pixels).find("ARGB") != std::string::npos ? 32
                   : std::string(c.pixels).find("grey") != std::string::npos                               ? 40
                                                                                                            : 24);
  const bool tenBitWords = std::string(c.codec) == "R10k";
  EXPECT_EQ(file.find("DpxE") != std::string::npos, tenBitWords);
  EXPECT_EQ(file.find("Rnge") != std::string::npos, tenBitWords);
  std::string facts;
  ASSERT_EQ(run(kProgram + " inspect --json " + shellQuote(self), &facts), 0);
  EXPECT_NE(facts.find(std::string("\"pixels\": \"") + c.pixels + "\""), std::string::npos) << facts;
  EXPECT_EQ(decoded(self, c.pixelFormat), framePixels);
  // The manifest's header says what its checksums are of: the samples as
  // the movie holds them, not four bytes a pixel from the frame file.
  const std::vector<uint8_t> manifest = readFile(self + ".md5");
  EXPECT_NE(std::string(manifest.begin(), manifest.end()).find("of each frame's sample, the bytes the movie holds for it"),
            std::string::npos);
  if (c.filledPeer) {
    // The same picture's filled frames make the same movie, to the byte.
    const std::string peerOut = dir.file("peerOut");
    ASSERT_EQ(run("mkdir -p " + shellQuote(peerOut)), 0);
    ASSERT_EQ(run(kProgram + " convert " + shellQuote(peerSeq + "/shot.1001.dpx") + " --custom-name self -o " +
                      shellQuote(peerOut) + " 2>&1",
                  &out),
              0)
        << out;
    EXPECT_TRUE(testsupport::withoutTimes(readFile(peerOut + "/self_.mov")) == testsupport::withoutTimes(bytes));
  }
  // What it holds is what the frames give, sample by sample.
  EXPECT_EQ(run(kProgram + " verify " + shellQuote(self) + " --frames " + shellQuote(seq) + " >/dev/null 2>&1"), 0);
  EXPECT_EQ(run(kProgram + " verify " + shellQuote(self) + " >/dev/null 2>&1"), 0);

  const std::string refCommand = kProgram + " convert --reference " + shellQuote(seq + "/shot.1001.dpx") +
                                 " --custom-name ref -o " + shellQuote(dir.path()) + " 2>&1";
  if (c.direct) {
    ASSERT_EQ(run(refCommand, &out), 0) << out;
    const std::string flat = dir.file("flat.mov");
    ASSERT_EQ(run(kProgram + " flatten " + shellQuote(dir.file("ref_.mov")) + " " + shellQuote(flat) + " 2>&1", &out), 0)
        << out;
    EXPECT_EQ(codecTag(flat), c.codec);
    EXPECT_EQ(decoded(flat, c.pixelFormat), framePixels);
  } else {
    EXPECT_EQ(run(refCommand, &out), 1);
    EXPECT_NE(out.find("no reference movie made: its frames hold "), std::string::npos) << out;
    EXPECT_NE(out.find("Make a self-contained movie of them instead"), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, Flavours, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FlavourCase>& p) { return std::string(p.param.name); });

// A frame of another flavour in the middle of a sequence is named and fails
// the run, as a frame of another size does.
TEST(FlavourMix, AFrameOfAnotherFlavourEndsTheMovieAndFailsTheRun) {
  TempDir dir;
  const std::string seq = dir.file("seq");
  ASSERT_EQ(run("mkdir -p " + shellQuote(seq)), 0);
  ASSERT_EQ(run(substituted(FFMPEG_FRAME("rgb48be"), seq + "/shot.1001.dpx", 1)), 0);
  ASSERT_EQ(run(substituted(FFMPEG_FRAME("gbrp10be"), seq + "/shot.1002.dpx", 2)), 0);
  for (const char* kind : {"", "--reference "}) {
    std::string out;
    EXPECT_EQ(run(kProgram + " convert " + kind + shellQuote(seq + "/shot.1001.dpx") + " -o " +
                      shellQuote(dir.path()) + " 2>&1",
                  &out),
              1)
        << kind;
    EXPECT_NE(out.find("shot.1002.dpx holds 10-bit RGB in filled 32-bit words, not 16-bit RGB like the sequence's "
                       "first frame"),
              std::string::npos)
        << kind << out;
  }
}

}  // namespace

namespace {

// A 4:2:2 frame's preview is its colours in RGB: ffmpeg's own reading of the
// frame as RGB, within ffmpeg's chroma interpolation.
TEST(FlavourPreview, CbYCrYShowsAsFfmpegsRgb) {
  TempDir dir;
  const std::string frame = dir.file("f.dpx");
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48 -frames:v 1 -f rawvideo -pix_fmt uyvy422 " +
                shellQuote(frame)),
            0);
  asCbYCrYDpx(frame);
  ASSERT_EQ(run(kProgram + " preview " + shellQuote(frame) + " -o " + shellQuote(dir.file("p.png"))), 0);
  std::string preview, ffmpeg;
  ASSERT_EQ(run("/usr/bin/convert " + shellQuote(dir.file("p.png")) + " -depth 8 rgb:-", &preview), 0);
  ASSERT_EQ(run("ffmpeg -nostdin -v error -i " + shellQuote(frame) + " -f rawvideo -pix_fmt rgb24 -", &ffmpeg), 0);
  ASSERT_EQ(preview.size(), size_t{64} * 48 * 3);
  ASSERT_EQ(ffmpeg.size(), preview.size());
  int worst = 0;
  for (size_t i = 0; i < preview.size(); ++i) {
    worst = std::max(worst, std::abs(int{static_cast<uint8_t>(preview[i])} - int{static_cast<uint8_t>(ffmpeg[i])}));
  }
  EXPECT_LE(worst, 3);
}

}  // namespace

namespace {

// ffmpeg's yuv422p10le picture (planes Y, Cb, Cr of 16-bit little-endian
// words) as a 10-bit CbYCrY DPX frame, filled method A words in the byte
// order asked: no tool here writes one, and ffmpeg's DPX decoder does not
// read one, so the movie is compared with the picture it was made from.
std::vector<uint8_t> cbycry10Dpx(const std::string& planes, uint32_t w, uint32_t h, bool big) {
  const auto at = [&planes](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(planes[2 * i]) | static_cast<uint8_t>(planes[2 * i + 1]) << 8);
  };
  std::vector<uint32_t> words;
  for (uint32_t y = 0; y < h; ++y) {
    std::vector<uint32_t> c;
    for (uint32_t x = 0; x < w; x += 2) {
      c.push_back(at(size_t{w} * h + size_t{y} * w / 2 + x / 2));
      c.push_back(at(size_t{y} * w + x));
      c.push_back(at(size_t{w} * h * 3 / 2 + size_t{y} * w / 2 + x / 2));
      c.push_back(at(size_t{y} * w + x + 1));
    }
    while (c.size() % 3 != 0) c.push_back(0);
    for (size_t i = 0; i < c.size(); i += 3) words.push_back(c[i] << 22 | c[i + 1] << 12 | c[i + 2] << 2);
  }
  std::vector<uint8_t> file(8192 + words.size() * 4, 0);
  const auto put = [&file, big](size_t pos, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (big ? bytes - 1 - i : i);
      file[pos + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> shift);
    }
  };
  put(0, 0x53445058u, 4);
  put(4, 8192, 4);
  std::memcpy(&file[8], "V2.0", 4);
  put(16, static_cast<uint32_t>(file.size()), 4);
  put(770, 1, 2);
  put(772, w, 4);
  put(776, h, 4);
  file[800] = 100;
  file[803] = 10;
  put(804, 1, 2);
  put(808, 8192, 4);
  put(1920, 0xFFFFFFFFu, 4);
  for (size_t i = 0; i < words.size(); ++i) put(8192 + 4 * i, words[i], 4);
  return file;
}

TEST(FlavourV210, TenBitCbYCrYBecomesV210OfTheSamePicture) {
  for (const bool big : {true, false}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    TempDir dir;
    const std::string seq = dir.file("seq");
    ASSERT_EQ(run("mkdir -p " + shellQuote(seq)), 0);
    std::string pictures;
    for (int n = 1; n <= 2; ++n) {
      std::string planes;
      ASSERT_EQ(run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=64x48:rate=1 -ss " + std::to_string(n) +
                        " -frames:v 1 -f rawvideo -pix_fmt yuv422p10le -",
                    &planes),
                0);
      ASSERT_EQ(planes.size(), size_t{64} * 48 * 4);
      writeFile(seq + "/shot." + std::to_string(1000 + n) + ".dpx", cbycry10Dpx(planes, 64, 48, big));
      pictures += planes;
    }
    std::string out;
    ASSERT_EQ(run(kProgram + " convert " + shellQuote(seq + "/shot.1001.dpx") + " --custom-name self -o " +
                      shellQuote(dir.path()) + " 2>&1",
                  &out),
              0)
        << out;
    const std::string movie = dir.file("self_.mov");
    EXPECT_EQ(codecTag(movie), "v210");
    EXPECT_EQ(decoded(movie, "yuv422p10le"), pictures);
    EXPECT_EQ(run(kProgram + " verify " + shellQuote(movie) + " --frames " + shellQuote(seq) + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(run(kProgram + " convert --reference " + shellQuote(seq + "/shot.1001.dpx") + " -o " +
                      shellQuote(dir.path()) + " 2>&1",
                  &out),
              1);
    EXPECT_NE(out.find("which 'v210' holds only converted"), std::string::npos) << out;
  }
}

}  // namespace

namespace {

// A packed frame whose rows run on from one to the next, without padding:
// GraphicsMagick's padded rows with the padding bits taken out (components
// fill each word from its low bits). No tool here writes one.
void asRunOnRows(const std::string& path, bool big) {
  std::vector<uint8_t> file = readFile(path);
  const auto word = [&file, big](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{file[at + static_cast<size_t>(i)]} << (big ? 24 - 8 * i : 8 * i);
    return v;
  };
  const size_t offset = word(4), width = word(772), height = word(776);
  const size_t rowBytes = (width * 30 + 31) / 32 * 4;
  ASSERT_EQ(file.size(), offset + rowBytes * height);
  std::vector<uint32_t> words((width * height * 30 + 31) / 32, 0);
  size_t out = 0;
  for (size_t y = 0; y < height; ++y) {
    for (size_t bit = 0; bit < width * 30; ++bit, ++out) {
      const size_t in = offset + y * rowBytes + bit / 32 * 4;
      if (word(in) >> (bit % 32) & 1) words[out / 32] |= uint32_t{1} << (out % 32);
    }
  }
  file.resize(offset + words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      file[offset + 4 * i + static_cast<size_t>(k)] = static_cast<uint8_t>(words[i] >> (big ? 24 - 8 * k : 8 * k));
    }
  }
  writeFile(path, file);
}

TEST(FlavourPackedRows, RowsThatRunOnMakeTheFilledFramesMovie) {
  if (run("command -v gm >/dev/null 2>&1") != 0) GTEST_SKIP() << "gm is not installed here";
  for (const bool big : {true, false}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    TempDir dir;
    const std::string seq = dir.file("seq");
    const std::string peerSeq = dir.file("peer");
    ASSERT_EQ(run("mkdir -p " + shellQuote(seq) + " " + shellQuote(peerSeq) + " " + shellQuote(dir.file("out"))), 0);
    for (int n = 1; n <= 2; ++n) {
      const std::string name = "/shot." + std::to_string(1000 + n) + ".dpx";
      ASSERT_EQ(run(substituted(big ? GM_PACKED("MSB") : GM_PACKED("LSB"), seq + name, n, peerSeq + name)), 0);
      asRunOnRows(seq + name, big);
    }
    std::string out;
    for (const std::string& from : {seq, peerSeq}) {
      ASSERT_EQ(run(kProgram + " convert " + shellQuote(from + "/shot.1001.dpx") + " --custom-name self -o " +
                        shellQuote(from == seq ? dir.path() : dir.file("out")) + " 2>&1",
                    &out),
                0)
          << out;
    }
    EXPECT_TRUE(testsupport::withoutTimes(readFile(dir.file("self_.mov"))) ==
                testsupport::withoutTimes(readFile(dir.file("out/self_.mov"))));
    EXPECT_EQ(run(kProgram + " verify " + shellQuote(dir.file("self_.mov")) + " --frames " + shellQuote(seq) +
                  " >/dev/null 2>&1"),
              0);
  }
}

}  // namespace
