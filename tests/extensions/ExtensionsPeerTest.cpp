// Extensions as an independent reader sees them: a one-frame movie is laid
// out byte by byte around a description whose extensions were added with
// the extension functions from swapped kIm records, and ffprobe/ffmpeg must
// read the colour, field, aspect and byte-order information back from it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "extensions/ImageDescriptionExtensions.h"
#include "support/StoredDescription.h"
#include "support/TempDir.h"

using testsupport::DescriptionHandle;
using testsupport::StoredDescriptionLayout;

namespace {

using Bytes = std::vector<uint8_t>;

// Most significant byte first, whatever the host's order: 600 (0x258) becomes 00 00 02 58.
void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
// Copies exactly four characters without the terminator, so shorter names need padding, as "url "
// has.
void putType(Bytes& out, const char* type) { out.insert(out.end(), type, type + 4); }
void putMatrix(Bytes& out) {
  // The identity matrix: 0x00010000 is 1.0 in 16.16 fixed point, and the last entry, 0x40000000,
  // is 1.0 in 2.30.
  for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) put32(out, v);
}

Bytes atom(const char* type, const Bytes& payload) {
  Bytes out;
  // The size counts its own four bytes and the type's, so an empty payload gives 8.
  put32(out, static_cast<uint32_t>(8 + payload.size()));
  putType(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A movie of one frame whose sample description is `desc` byte for byte.
Bytes oneFrameMovie(const Bytes& desc, uint16_t width, uint16_t height, const Bytes& frame) {
  const Bytes ftyp = atom("ftyp", concat({Bytes{'q', 't', ' ', ' '}, Bytes{0, 0, 0, 0}, Bytes{'q', 't', ' ', ' '}}));
  const Bytes mdat = atom("mdat", frame);
  // The frame starts after ftyp (8 + 12 = 20 bytes) and the 8-byte mdat header, at 28. With mdat
  // ahead of moov, this offset doesn't depend on how long the description is.
  const uint32_t frameOffset = static_cast<uint32_t>(ftyp.size() + 8);

  Bytes mvhd(4, 0);  // version, flags
  put32(mvhd, 0);
  put32(mvhd, 0);
  put32(mvhd, 600);  // time scale
  // 20 units of 1/600 s are 1/30 s. The track header, media header and stts repeat this duration
  // and have to change with it.
  put32(mvhd, 20);   // duration
  put32(mvhd, 0x00010000);
  put16(mvhd, 0x0100);
  mvhd.resize(mvhd.size() + 10, 0);
  putMatrix(mvhd);
  mvhd.resize(mvhd.size() + 24, 0);
  put32(mvhd, 2);  // next track ID

  Bytes tkhd = {0, 0, 0, 3};  // enabled, in movie
  put32(tkhd, 0);
  put32(tkhd, 0);
  put32(tkhd, 1);  // track ID
  put32(tkhd, 0);
  put32(tkhd, 20);
  tkhd.resize(tkhd.size() + 8 + 2 + 2 + 2 + 2, 0);
  putMatrix(tkhd);
  // Track dimensions are 16.16 fixed point: a width of 4 is stored as 0x00040000.
  put32(tkhd, uint32_t{width} << 16);
  put32(tkhd, uint32_t{height} << 16);

  Bytes mdhd(4, 0);
  put32(mdhd, 0);
  put32(mdhd, 0);
  put32(mdhd, 600);
  put32(mdhd, 20);
  put16(mdhd, 0);
  put16(mdhd, 0);

  Bytes hdlr(4, 0);
  putType(hdlr, "mhlr");
  putType(hdlr, "vide");
  // Twelve zero bytes of component fields, then one zero length byte for an empty name.
  hdlr.resize(hdlr.size() + 12 + 1, 0);

  Bytes vmhd = {0, 0, 0, 1};
  vmhd.resize(vmhd.size() + 8, 0);
  Bytes dref(4, 0);
  put32(dref, 1);
  // Flag 1 says the media is in this same file, so no URL follows and the stco offset counts from
  // the file's start.
  const Bytes selfRef = atom("url ", Bytes{0, 0, 0, 1});
  dref.insert(dref.end(), selfRef.begin(), selfRef.end());

  Bytes stsd(4, 0);
  put32(stsd, 1);
  // Inserted without atom(), because the description already begins with its own size and type.
  stsd.insert(stsd.end(), desc.begin(), desc.end());
  Bytes stts(4, 0);
  put32(stts, 1);
  put32(stts, 1);
  put32(stts, 20);
  Bytes stsc(4, 0);
  // One entry: from chunk 1 on, one sample per chunk, using sample description 1.
  put32(stsc, 1);
  put32(stsc, 1);
  put32(stsc, 1);
  put32(stsc, 1);
  Bytes stsz(4, 0);
  // A size other than zero applies to all samples, so only the count follows and no table. The
  // frame here is 4 x 2 pixels of 4 bytes, 32 in all.
  put32(stsz, static_cast<uint32_t>(frame.size()));
  put32(stsz, 1);
  Bytes stco(4, 0);
  put32(stco, 1);
  put32(stco, frameOffset);

  const Bytes stbl = atom("stbl", concat({atom("stsd", stsd), atom("stts", stts), atom("stsc", stsc),
                                          atom("stsz", stsz), atom("stco", stco)}));
  const Bytes minf = atom("minf", concat({atom("vmhd", vmhd), atom("dinf", atom("dref", dref)), stbl}));
  const Bytes mdia = atom("mdia", concat({atom("mdhd", mdhd), atom("hdlr", hdlr), minf}));
  const Bytes trak = atom("trak", concat({atom("tkhd", tkhd), mdia}));
  const Bytes moov = atom("moov", concat({atom("mvhd", mvhd), trak}));
  // This order is what frameOffset was computed for; anything placed before mdat would shift the
  // frame.
  return concat({ftyp, mdat, moov});
}

constexpr uint16_t kWidth = 4;
constexpr uint16_t kHeight = 2;

// For i from 0 to 7 each component stays within ten bits (red reaches 779, green falls to 473,
// blue reaches 264) and differs from pixel to pixel, so mixed-up channels or pixels show. Pixel 0
// is 100, 900, 5, which packs to 0x19384014 with the two low bits unused.
uint32_t pixelWord(unsigned i) {
  const uint32_t r = 100 + 97 * i;
  const uint32_t g = 900 - 61 * i;
  const uint32_t b = 37 * i + 5;
  return (r << 22) | (g << 12) | (b << 2);
}

Bytes frameBytes(bool bigEndian) {
  Bytes out;
  for (unsigned i = 0; i < unsigned{kWidth} * kHeight; ++i) {
    const uint32_t w = pixelWord(i);
    for (int k = 0; k < 4; ++k) {
      // Pixel 0 is written as 19 38 40 14 in big-endian order and as 14 40 38 19 in little-endian
      // order.
      const int shift = bigEndian ? 24 - 8 * k : 8 * k;
      out.push_back(static_cast<uint8_t>(w >> shift));
    }
  }
  return out;
}

// The flag orders only the pixel bytes. The description states its byte order separately, so the
// caller must make the two agree.
std::string writeMovie(const testsupport::TempDir& dir, const char* name, const DescriptionHandle& desc,
                       bool bigEndianWords) {
  const std::string path = dir.file(name);
  testsupport::writeFile(path, oneFrameMovie(desc.bytes(), kWidth, kHeight, frameBytes(bigEndianWords)));
  return path;
}

std::map<std::string, std::string> probeStream(const std::string& path) {
  std::string out;
  const int status = testsupport::run(
      "ffprobe -v error -select_streams v:0 -show_streams -of default=noprint_wrappers=1 " +
          testsupport::shellQuote(path),
      &out);
  // Not fatal: after a failed probe the map may lack keys, which the caller then reports as
  // absent.
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, std::string> fields;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first '=', so a value may hold further ones. Lines without '=' are skipped.
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

template <typename Rec, typename Swap>
void addSwapped(const DescriptionHandle& desc, OSType type, Rec rec, Swap swap) {
  // rec is a by-value copy, so swapping it to file order leaves the shared kIm record as it was
  // for later cases.
  swap(&rec);
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(AddImageDescExtension(desc.get(), type, sizeof(rec), &rec), noErr);
}

}  // namespace

TEST(ExtensionsPeer, FfprobeReadsColourFieldAndAspectExtensions) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    NCLCColorInfoImageDescriptionExtension colr;
    FieldInfoImageDescriptionExtension fiel;
    PixelAspectRatioImageDescriptionExtension pasp;
    std::map<std::string, std::string> expected;
  };
  // Expected names follow the record's codes: PAL's primaries 5 read as bt470bg and its matrix 6
  // as smpte170m. Its transfer function is 2, unspecified, so that row expects no color_transfer.
  const Case cases[] = {
      {"hd.mov", kImColorParamsHD, kImFieldsHDi, kImAspectHD,
       {{"color_primaries", "bt709"}, {"color_transfer", "bt709"}, {"color_space", "bt709"},
        {"field_order", "tb"}, {"sample_aspect_ratio", "1:1"}}},
      {"ntsc.mov", kImColorParamsNTSC, kImFieldsNTSC, kImAspectNTSC,
       {{"color_primaries", "smpte170m"}, {"color_space", "smpte170m"}, {"field_order", "bt"},
        {"sample_aspect_ratio", "10:11"}}},
      {"pal.mov", kImColorParamsPAL, kImFieldsProg, kImAspectPAL,
       {{"color_primaries", "bt470bg"}, {"color_space", "smpte170m"}, {"field_order", "progressive"},
        {"sample_aspect_ratio", "59:54"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredDescriptionLayout layout;
    layout.width = kWidth;
    layout.height = kHeight;
    DescriptionHandle desc(layout);
    addSwapped(desc, kColorInfoImageDescriptionExtension, c.colr, EndianSwapNCLC);
    addSwapped(desc, kFieldInfoImageDescriptionExtension, c.fiel, EndianSwapFIEL);
    addSwapped(desc, kPixelAspectRatioImageDescriptionExtension, c.pasp, EndianSwapPASP);
    addSwapped(desc, kDPXEndianImageDescriptionExtension, DPXEndianImageDescriptionExtension{kDpxEBigEndian},
               EndianSwapDpxE);
    const std::map<std::string, std::string> got = probeStream(writeMovie(dir, c.name, desc, true));
    EXPECT_EQ(got.count("codec_name") ? got.at("codec_name") : "", "r10k");
    for (const auto& [key, value] : c.expected) {
      // at() throws for a missing key, so the count check turns one into a readable mismatch.
      EXPECT_EQ(got.count(key) ? got.at(key) : "(absent)", value) << key;
    }
  }
}

TEST(ExtensionsPeer, FfmpegDecodesPixelsInTheByteOrderDpxEStates) {
  testsupport::TempDir dir;
  // The stated order and the pixel bytes change together, so a reader that ignored DpxE would get
  // one of the two rounds wrong.
  for (const bool bigEndian : {true, false}) {
    SCOPED_TRACE(bigEndian ? "big-endian words" : "little-endian words");
    StoredDescriptionLayout layout;
    layout.width = kWidth;
    layout.height = kHeight;
    DescriptionHandle desc(layout);
    addSwapped(desc, kDPXEndianImageDescriptionExtension,
               DPXEndianImageDescriptionExtension{bigEndian ? kDpxEBigEndian : kDpxELittleEndian}, EndianSwapDpxE);
    addSwapped(desc, kRangeImageDescriptionExtension, RangeImageDescriptionExtension{1}, EndianSwapRNGE);
    const std::string path = writeMovie(dir, bigEndian ? "be.mov" : "le.mov", desc, bigEndian);

    const std::string raw = dir.file("frame.raw");
    std::string log;
    ASSERT_EQ(testsupport::run("ffmpeg -v error -y -i " + testsupport::shellQuote(path) +
                                   " -frames:v 1 -f rawvideo -pix_fmt gbrp10le " + testsupport::shellQuote(raw) +
                                   " 2>&1",
                               &log),
              0)
        << log;
    const Bytes planes = testsupport::readFile(raw);
    const size_t n = size_t{kWidth} * kHeight;
    // Three planes of 8 two-byte samples make 48 bytes. Checked first, since sample() indexes
    // without a bounds check.
    ASSERT_EQ(planes.size(), 3 * n * 2);
    auto sample = [&](size_t plane, size_t i) {
      // Samples are little-endian, low byte first: plane 1, pixel 0 is read from bytes 16 and 17.
      return static_cast<uint32_t>(planes[2 * (plane * n + i)] | (planes[2 * (plane * n + i) + 1] << 8));
    };
    for (size_t i = 0; i < n; ++i) {
      const uint32_t w = pixelWord(static_cast<unsigned>(i));
      // gbrp stores its planes as green, blue, red, so red is plane 2. The expected value comes
      // from the packed word, whichever order its bytes were written in.
      EXPECT_EQ(sample(2, i), (w >> 22) & 0x3FF) << "red of pixel " << i;
      EXPECT_EQ(sample(0, i), (w >> 12) & 0x3FF) << "green of pixel " << i;
      EXPECT_EQ(sample(1, i), (w >> 2) & 0x3FF) << "blue of pixel " << i;
    }
  }
}
