// The written movie read back field by field: the video sample description
// and its extensions, the timing tables, the timecode track's description
// and sample.
#include "TranslatorTestSupport.h"
#include "translator/VideoDescription.h"

namespace translator_test {
namespace {

// Track indexes in these paths count from 1: the video is trak[1], and the timecode track, when
// there is one, follows it.
const std::string kTcStbl = "moov/trak[2]/mdia/minf/stbl";

// Gives an empty list when the table has no stsd, so the caller's size assertion fails cleanly
// before it indexes the first description.
std::vector<Atom> descriptions(const AtomParser& p, const std::string& stbl) {
  const auto stsd = p.find(stbl + "/stsd");
  if (!stsd) return {};
  return p.children(*stsd);
}

// The 86 bytes and the two extensions, as a decoder finds them.
void expectVideoDescription(const AtomParser& p, const Atom& d, const std::string& codec, uint16_t width,
                            uint16_t height, uint16_t frameCount, uint32_t endian, uint32_t range) {
  // Offsets in this helper count from the start of the description, its size and type fields
  // included, so the first field after them is at 8.
  EXPECT_EQ(p.u32(d, 0), 110u);  // 86 + two 12-byte extensions
  EXPECT_EQ(p.fourcc(d, 4), codec);
  EXPECT_EQ(p.u32(d, 8), 0u);
  EXPECT_EQ(p.u16(d, 12), 0u);
  EXPECT_GE(p.u16(d, 14), 1u);  // names a data reference
  EXPECT_EQ(p.u16(d, 16), 2u);  // version
  EXPECT_EQ(p.u16(d, 18), 0u);
  EXPECT_EQ(p.fourcc(d, 20), "ZemV");
  EXPECT_EQ(p.u32(d, 24), 0u);
  EXPECT_EQ(p.u32(d, 28), 0x400u);
  EXPECT_EQ(p.u16(d, 32), width);
  EXPECT_EQ(p.u16(d, 34), height);
  EXPECT_EQ(p.u32(d, 36), 0x00480000u);
  EXPECT_EQ(p.u32(d, 40), 0x00480000u);
  // width is widened before the multiplication so that the product is computed unsigned in 32
  // bits. Four bytes a pixel: 24 x 10 gives 960.
  EXPECT_EQ(p.u32(d, 44), uint32_t{width} * height * 4);
  EXPECT_EQ(p.u16(d, 48), frameCount);
  // The name is a Pascal string in a fixed 32-byte field: a length byte of 25, the 25 characters,
  // then six bytes that must be zero and not left over from memory.
  const std::string name = "Zem Luvi 10-bit RGB Codec";
  EXPECT_EQ(p.u8(d, 50), 25u);
  const auto nameBytes = p.bytes(d, 51, 31);
  EXPECT_EQ(std::string(nameBytes.begin(), nameBytes.begin() + 25), name);
  EXPECT_EQ(std::vector<uint8_t>(nameBytes.begin() + 25, nameBytes.end()), std::vector<uint8_t>(6, 0));
  EXPECT_EQ(p.u16(d, 82), 24u);
  EXPECT_EQ(p.s16(d, 84), -1);

  // The extensions start right after the fixed 86 bytes. Each is a size, a type and one 32-bit
  // value at offset 8, and their order is checked too. A failed assertion here leaves just this
  // helper; the calling test goes on.
  const auto ext = p.childrenAt(d, 86);
  ASSERT_EQ(ext.size(), 2u);
  EXPECT_EQ(ext[0].typeString(), "DpxE");
  EXPECT_EQ(ext[0].size, 12u);
  EXPECT_EQ(p.u32(ext[0], 8), endian);
  EXPECT_EQ(ext[1].typeString(), "Rnge");
  EXPECT_EQ(ext[1].size, 12u);
  EXPECT_EQ(p.u32(ext[1], 8), range);
}

// Translates a real sequence and reads the file back, so the description is checked as stored,
// with the tables that depend on the frame count and the rate.
TEST(MovieLayout, SelfContainedDescriptionAndTiming) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 24;
  o.height = 10;
  o.bigEndian = false;
  writeSyntheticSequence(dir.path(), "v.", 48, o);
  JobOptions jo;
  jo.codec = FourCC("R10g");
  jo.rateIndex = 3;      // 24 fps: 600 / 25
  jo.colorRange = -2;    // stored unchanged
  const auto movie = translate(dir.file("v.0001.dpx"), jo).moviePath;
  ASSERT_TRUE(movie);

  AtomParser p;
  ASSERT_TRUE(p.open(*movie)) << p.error();
  const auto d = descriptions(p, kVideoStbl);
  ASSERT_EQ(d.size(), 1u);  // one description for every sample
  // The range of -2 comes back as its two's complement bits, 0xFFFFFFFE, and the little-endian
  // frames give a DpxE value of 0.
  expectVideoDescription(p, d[0], "R10g", 24, 10, 48, 0, 0xFFFFFFFEu);

  // In a version 0 mvhd or mdhd the time scale is at 20 and the duration at 24, after the atom
  // header, the version and flags, and two 32-bit dates.
  EXPECT_EQ(p.u32(*p.find("moov/mvhd"), 20), 600u);
  EXPECT_EQ(p.u32(*p.find("moov/mvhd"), 24), 1200u);  // 48 frames of 25 units: two seconds
  const auto mdhd = p.find("moov/trak[1]/mdia/mdhd");
  ASSERT_TRUE(mdhd);
  EXPECT_EQ(p.u32(*mdhd, 20), 600u);
  EXPECT_EQ(p.u32(*mdhd, 24), 1200u);
  // Equal durations make a single run: 48 samples of 25 units.
  EXPECT_EQ(p.stts(kVideoStbl), (std::vector<std::pair<uint32_t, uint32_t>>{{48, 25}}));
  // A sample is the bare pixel data, 960 bytes, with no frame header or padding counted in.
  EXPECT_EQ(p.sampleSizes(kVideoStbl), std::vector<uint32_t>(48, 24 * 10 * 4));
  // Every sample a sync sample: no sync table, or one listing all.
  if (const auto stss = p.find(kVideoStbl + "/stss")) {
    // The entry count follows the atom header and the version and flags, hence offset 12.
    EXPECT_EQ(p.u32(*stss, 12), 48u);
  }
  const auto mediaHandler = p.find("moov/trak[1]/mdia/hdlr");
  ASSERT_TRUE(mediaHandler);
  EXPECT_EQ(p.fourcc(*mediaHandler, 16), "vide");
  // Track size in 16.16, and the video track is enabled.
  const auto tkhd = p.find("moov/trak[1]/tkhd");
  ASSERT_TRUE(tkhd);
  // Bit 0 of the track header's flags means enabled.
  EXPECT_EQ(p.u32(*tkhd, 8) & 1u, 1u);
  // Width and height are the last two fields of the track header, so counting back from its end
  // finds them whatever the size of the date fields before them.
  EXPECT_EQ(p.u32(*tkhd, tkhd->size - 8), 24u << 16);
  EXPECT_EQ(p.u32(*tkhd, tkhd->size - 4), 10u << 16);
  // The first frame has no timecode: no second track.
  EXPECT_FALSE(p.find("moov/trak[2]"));
}

// Builds the description straight from a plan, which allows a size and a frame count that would be
// costly to write out as files.
TEST(MovieLayout, ImageDescriptionFieldsInMemory) {
  SequencePlan plan;
  plan.width = 1920;
  plan.height = 1080;
  // Too large for the description's 16-bit frame count, which keeps the low bits: 70000 - 65536 =
  // 4464.
  plan.endFrame = 70000;
  plan.codec = FourCC("R10k");
  plan.byteOrder = 1;
  plan.colorRange = 3;
  ImageDescriptionHandle desc = MakeVideoDescription(plan);
  ASSERT_TRUE(desc);
  // The bytes are copied out because the handle belongs to the caller and is disposed of before
  // the checks, so a failed assertion below can't leak it.
  std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(*desc),
                             reinterpret_cast<uint8_t*>(*desc) + GetHandleSize(AsHandle(desc)));
  DisposeHandle(AsHandle(desc));
  ASSERT_EQ(bytes.size(), 110u);
  AtomParser p;
  ASSERT_TRUE(p.openBytes(bytes));
  const Atom d = p.topLevel().at(0);
  EXPECT_EQ(p.u32(d, 44), 8294400u);
  EXPECT_EQ(p.u16(d, 48), 70000 % 65536);
  // No data reference is named yet. The description read from a finished movie has one, which is
  // why the helper above asks for at least 1.
  EXPECT_EQ(p.u16(d, 14), 0u);
  // Extension sizes and values are big-endian. The 1 is plan.byteOrder and the 3 below is
  // plan.colorRange.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 86, bytes.begin() + 98),
            (std::vector<uint8_t>{0, 0, 0, 12, 'D', 'p', 'x', 'E', 0, 0, 0, 1}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 98, bytes.end()),
            (std::vector<uint8_t>{0, 0, 0, 12, 'R', 'n', 'g', 'e', 0, 0, 0, 3}));

  // endFrame is still 70000, so the count of 1 comes from the reference flag alone.
  plan.referenceMovie = true;
  desc = MakeVideoDescription(plan);
  ASSERT_TRUE(desc);
  EXPECT_EQ(uint16_t{(**desc).frameCount}, 1u);
  DisposeHandle(AsHandle(desc));
}

// dpxTimecode is the header word with a decimal digit in each four bits: 0x12345617 is
// 12:34:56:17. flags is 3 for the drop-frame rows and 2 for the others; numFrames is the rate
// rounded up to whole frames.
struct TimecodeCase {
  std::string label;
  uint32_t dpxTimecode;
  int32_t rateIndex;
  std::optional<std::string> source;
  uint32_t flags;
  uint32_t timeScale;
  uint32_t frameDuration;
  uint8_t numFrames;
  int32_t frameNumber;
  std::string ffprobeTimecode;
};

TEST(MovieLayout, TimecodeTrack) {
  // Start numbers count frames from midnight. One hour at 25 is 3600 x 25 = 90000. Drop-frame
  // skips two labels a minute except in every tenth, 108 an hour, so one hour is 108000 - 108 =
  // 107892, and 00:01:00;02 is 1802 - 2 = 1800. The same word without dropping stays 1802.
  const std::vector<TimecodeCase> cases = {
      {"25 fps", 0x01000000, 4, "reel0001", 2, 2500, 100, 25, 90000, "01:00:00:00"},
      {"drop frame", 0x01000000, 5, "A", 3, 2997, 100, 30, 107892, "01:00:00;00"},
      {"drop frame minute 1", 0x00010002, 5, std::nullopt, 3, 2997, 100, 30, 1800, "00:01:00;02"},
      {"29.97 without dropping", 0x00010002, 6, "", 2, 2997, 100, 30, 1802, "00:01:00:02"},
      {"23.976", 0x12345617, 2, "r", 2, 2997, 125, 24, ((12 * 60 + 34) * 60 + 56) * 24 + 17, "12:34:56:17"},
      {"59.94 counts 60", 0x00000130, 9, "x", 2, 5994, 100, 60, 90, "00:00:01:30"},
      {"14.985", 0x00000014, 0, "y", 2, 2997, 200, 15, 14, "00:00:00:14"},
  };
  for (const TimecodeCase& c : cases) {
    TempDir dir;
    SyntheticFrameOptions o;
    o.width = 8;
    o.height = 4;
    o.timecode = c.dpxTimecode;
    writeSyntheticSequence(dir.path(), "t.", 5, o);
      JobOptions jo;
    jo.rateIndex = c.rateIndex;
    jo.source = c.source;
    const auto movie = translate(dir.file("t.0001.dpx"), jo).moviePath;
    ASSERT_TRUE(movie) << c.label;

    AtomParser p;
    ASSERT_TRUE(p.open(*movie)) << p.error();
    const auto d = descriptions(p, kTcStbl);
    ASSERT_EQ(d.size(), 1u) << c.label;
    const Atom& tc = d[0];
    EXPECT_EQ(tc.typeString(), "tmcd");
    EXPECT_EQ(p.u32(tc, 16), 0u) << c.label;
    EXPECT_EQ(p.u32(tc, 20), c.flags) << c.label;
    EXPECT_EQ(p.u32(tc, 24), c.timeScale) << c.label;
    EXPECT_EQ(p.u32(tc, 28), c.frameDuration) << c.label;
    EXPECT_EQ(p.u8(tc, 32), c.numFrames) << c.label;
    EXPECT_EQ(p.u8(tc, 33), 0u);
    // A missing source and an empty one must give the same result, no name item; the table has a
    // row for both.
    const bool named = c.source && !c.source->empty();
    if (named) {
      const uint32_t length = static_cast<uint32_t>(c.source->size());
      // 34 fixed bytes, then the name item: 12 bytes of size, type, text length and a zero field,
      // then the text. "reel0001" makes 46 + 8 = 54.
      EXPECT_EQ(p.u32(tc, 0), 46u + length) << c.label;
      EXPECT_EQ(p.u32(tc, 34), 12u + length);
      EXPECT_EQ(p.fourcc(tc, 38), "name");
      EXPECT_EQ(p.u16(tc, 42), length);
      EXPECT_EQ(p.u16(tc, 44), 0u);
      const auto text = p.bytes(tc, 46, length);
      EXPECT_EQ(std::string(text.begin(), text.end()), *c.source);
    } else {
      // No name item: nothing or zero bytes after the definition.
      EXPECT_LE(p.u32(tc, 0), 38u) << c.label;
      // Up to four trailing bytes are tolerated, since a zero word can end the list of items, but
      // they must not hold stray data.
      for (uint64_t off = 34; off < tc.size; ++off) EXPECT_EQ(p.u8(tc, off), 0u);
    }

    // One 4-byte sample, the start frame number, lasting the whole movie.
    const auto offsets = p.chunkOffsets(kTcStbl);
    ASSERT_EQ(offsets.size(), 1u);
    EXPECT_EQ(p.sampleSizes(kTcStbl), std::vector<uint32_t>{4});
    // The sample is read from the file at its chunk offset, so this also proves that the offset
    // points at the right bytes. The number is stored big-endian.
    const auto sample = p.fileBytes(offsets[0], 4);
    EXPECT_EQ(static_cast<int32_t>((uint32_t{sample[0]} << 24) | (uint32_t{sample[1]} << 16) |
                                   (uint32_t{sample[2]} << 8) | sample[3]),
              c.frameNumber)
        << c.label;
    // The lone sample spans the five frames: at 25 fps that is 500 units of a 2500 scale, a fifth
    // of a second.
    EXPECT_EQ(p.stts(kTcStbl), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 5 * c.frameDuration}}));
    const auto mdhd = p.find("moov/trak[2]/mdia/mdhd");
    EXPECT_EQ(p.u32(*mdhd, 20), c.timeScale);
    EXPECT_EQ(p.fourcc(*p.find("moov/trak[2]/mdia/hdlr"), 16), "tmcd");

    // Disabled, 20 high, referred to by the video track.
    const auto tkhd = p.find("moov/trak[2]/tkhd");
    EXPECT_EQ(p.u32(*tkhd, 8) & 1u, 0u);
    EXPECT_EQ(p.u32(*tkhd, tkhd->size - 8), 8u << 16);
    EXPECT_EQ(p.u32(*tkhd, tkhd->size - 4), 20u << 16);
    const auto tref = p.find("moov/trak[1]/tref/tmcd");
    ASSERT_TRUE(tref) << c.label;
    // Offset 8 of the reference holds a track ID, and offset 20 of a version 0 track header holds
    // the track's own. They must match for a player to link the two tracks.
    EXPECT_EQ(p.u32(*tref, 8), p.u32(*tkhd, 20));

    // A reader that shares nothing with ours agrees, where it accepts the
    // rate (ffmpeg refuses drop frame only off 29.97 multiples).
    const auto streams = probeStreams(*movie);
    // ffprobe writes a semicolon before the frames for drop-frame, so the tag checks the flag as
    // well as the start number.
    EXPECT_EQ(streamOfType(streams, "video")["tag:timecode"], c.ffprobeTimecode) << c.label;
    if (named) {
      EXPECT_EQ(streamOfType(streams, "data")["tag:reel_name"], *c.source) << c.label;
    }
  }
}

// The timecode track labels the movie's first frame, whichever frame named
// the sequence.
TEST(MovieLayout, TimecodeIsTheFirstFramesWhateverTheStartFrame) {
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 8;
  o.height = 4;
  for (int i = 1; i <= 3; ++i) {
    // Consecutive timecodes tell the frames apart: starting from k.0003, a plan that took the
    // named frame's timecode would give 0x01000002.
    o.timecode = 0x01000000u + static_cast<uint32_t>(i - 1);  // 01:00:00:00, :01, :02
    o.seed = static_cast<uint32_t>(i);
    writeSyntheticDpx(dir.file(frameName("k.", i)), o);
  }
  EXPECT_EQ(planFor(dir.file("k.0003.dpx")).startTimecode, 0x01000000u);
  const auto movie = translate(dir.file("k.0003.dpx")).moviePath;
  ASSERT_TRUE(movie);
  EXPECT_EQ(streamOfType(probeStreams(*movie), "video")["tag:timecode"], "01:00:00:00");

  // A Cineon first frame has no timecode, so neither has the movie.
  writeSyntheticCineon(dir.file("k.0000.cin"), o);
  // The Cineon file joins the DPX sequence by its name and number and, being number 0, becomes the
  // first frame. The later DPX frames still have timecodes, but none of them stands in for the
  // missing one.
  const SequencePlan plan = planFor(dir.file("k.0002.dpx"));
  EXPECT_EQ(plan.frames.front().name, "k.0000.cin");
  EXPECT_EQ(plan.startTimecode, kNoTimecode);
  const auto second = translate(dir.file("k.0002.dpx")).moviePath;
  ASSERT_TRUE(second);
  // Video alone, without a data stream for timecode.
  EXPECT_EQ(probeStreams(*second).size(), 1u);
}

// A timecode word that is no time the track can count gives no track rather
// than a track starting at a time the frame never had.
TEST(MovieLayout, UncountableTimecodeGivesNoTrack) {
  // hex is the word as the log prints it, with eight digits and leading zeros.
  struct Case {
    uint32_t word;
    int32_t rateIndex;
    std::string hex;
  };
  // The rows break the time in the frames, the seconds and the hours. The last is a well-formed
  // time that fails at this rate alone: at 25 frames a second the frames run from 0 to 24.
  const std::vector<Case> cases = {
      {0x0000002A, 4, "0x0000002a"},  // a digit above 9
      {0x00006000, 4, "0x00006000"},  // 60 seconds
      {0x24000000, 4, "0x24000000"},  // 24 hours
      {0x00000027, 4, "0x00000027"},  // frame 27 at 25 frames a second
  };
  for (const Case& c : cases) {
    TempDir dir;
    SyntheticFrameOptions o;
    o.width = 8;
    o.height = 4;
    o.timecode = c.word;
    writeSyntheticSequence(dir.path(), "u.", 2, o);
      JobOptions jo;
    jo.rateIndex = c.rateIndex;
    LogCapture log;
    const auto movie = translate(dir.file("u.0001.dpx"), jo).moviePath;
    ASSERT_TRUE(movie);
    // The bad timecode is reported but doesn't stop the job: the movie is made, with both frames
    // in it.
    EXPECT_TRUE(log.contains("Timecode " + c.hex + " of the first frame can't be counted at 25 frames per second"))
        << c.hex;
    const auto streams = probeStreams(*movie, true);
    EXPECT_EQ(streams.size(), 1u) << c.hex;
    EXPECT_EQ(streamOfType(streams, "video").at("nb_read_frames"), "2");
  }
  // Frame 27 is a time at 30 frames a second.
  TempDir dir;
  SyntheticFrameOptions o;
  o.width = 8;
  o.height = 4;
  o.timecode = 0x00000027;
  writeSyntheticSequence(dir.path(), "u.", 2, o);
  JobOptions jo;
  // The word is the one refused above, so the rate alone decides whether it counts.
  jo.rateIndex = 7;
  const auto movie = translate(dir.file("u.0001.dpx"), jo).moviePath;
  ASSERT_TRUE(movie);
  EXPECT_EQ(streamOfType(probeStreams(*movie), "video")["tag:timecode"], "00:00:00:27");
}

}  // namespace
}  // namespace translator_test
