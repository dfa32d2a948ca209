// MovieInspector on movies made by ffmpeg and on our own movies written through the
// toolbox: properties, frame counting, sample bytes, timecode, saving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "inspection/MovieFixtures.h"
#include "inspection/MovieInspector.h"
#include "platform/Assertion.h"
#include "platform/Log.h"
#include "support/AtomParser.h"
#include "support/DpxFixtures.h"
#include "support/TempDir.h"

namespace {

using namespace inspecttest;
using testsupport::AtomParser;
using testsupport::TempDir;

// Opens movies from three sources and compares what MovieInspector reports with known values:
// files made by ffmpeg, files written from an OwnMovieRecipe, and one built track by track with
// toolbox calls. Sample bytes go through frameData and are held against the source frames or
// ffmpeg's packets. Written files are checked again from outside, by AtomParser, by ffmpeg or by a
// second inspector. Inspectors that write usually sit in an inner block, so they are gone before
// the file is read again. A LogCapture has to exist before the call whose message is looked for.
std::vector<uint8_t> handleBytes(Handle h, uint32_t size) {
  if (h == nullptr) return {};
  return std::vector<uint8_t>(*h, *h + size);
}

// The call stands in a statement of its own because it fills size: nested in the argument list,
// size might be read before it was set. A null handle becomes an empty vector, which is how a test
// sees that a frame can't be read.
std::vector<uint8_t> frameData(MovieInspector& movie, int32_t frame) {
  uint32_t size = 0;
  Handle h = movie.pixelDataForFrame(frame, &size);
  return handleBytes(h, size);
}

// One movie to make and the answers expected of it. An empty timecode asks for no timecode track;
// the texts are then worked out and begin with a space, and the DPX value is 0xFFFFFFFF. Rates are
// 16.16 fixed point: 0x190000 is 25, 0x17F9DB about 23.976 and 0x1DF851 about 29.97.
struct FfmpegCase {
  const char* rate;
  const char* timecode;
  Fixed frameRate;
  const char* textAtZero;
  // Two decimal digits to a byte, hours first: 01:02:03:04 plus two frames is 0x01020306.
  uint32_t dpxOfFrame2;
  const char* textAtEnd;  // one frame after the last
};

class FfmpegMovies : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(FfmpegMovies, InspectCorrectly) {
  const FfmpegCase& c = GetParam();
  TempDir tmp;
  const std::string path = tmp.file("t.mov");
  ASSERT_TRUE(makeFfmpegMovie(path, c.rate, 5, c.timecode));
  MovieInspector movie(path, false);
  ASSERT_NE(movie.toolboxMovie(), nullptr);
  EXPECT_EQ(movie.codecType(), FourCC("R10k"));
  EXPECT_EQ(movie.frameSize().width, 64.0f);
  EXPECT_EQ(movie.frameSize().height, 48.0f);
  EXPECT_FLOAT_EQ(movie.aspectRatio(), 64.0f / 48.0f);
  EXPECT_EQ(movie.frameRate(), c.frameRate);
  EXPECT_EQ(movie.frameCount(), 5);
  ASSERT_TRUE(movie.codecString().has_value());
  EXPECT_FALSE(movie.littleEndianMovieData());  // ffmpeg's 'DpxE' says big-endian
  EXPECT_EQ(movie.hasTimeCodeTrack(), std::string(c.timecode) != "");
  EXPECT_EQ(movie.getTimecodeStringAtTime(0), c.textAtZero);
  EXPECT_EQ(movie.dpxTimecodeForFrame(2), c.dpxOfFrame2);
  // The duration is the first time after the last frame, so five frames from 01:02:03:04 give
  // 01:02:03:09.
  EXPECT_EQ(movie.getTimecodeStringAtTime(GetMovieDuration(movie.toolboxMovie())), c.textAtEnd);
  EXPECT_EQ(movie.countMovieFrames(movie.toolboxMovie()), 5u);

  const auto packets = ffmpegVideoPackets(path);
  // A frame is 64 x 48 pixels of 4 bytes, 12288 in all, and the packets lie end to end, so frame i
  // begins at i * 12288.
  ASSERT_EQ(packets.size(), 5u * 12288);
  for (int32_t i = 0; i < 5; ++i) {
    const auto data = frameData(movie, i);
    ASSERT_EQ(data.size(), 12288u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), packets.begin() + i * 12288)) << "frame " << i;
  }
  LogCapture log;
  // Frames count from 0, so 5 is the first index out of range. The 99 shows that the failing call
  // resets the size itself.
  uint32_t size = 99;
  EXPECT_EQ(movie.pixelDataForFrame(5, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(log.contains("pixelDataForFrame:5 - frame is past the end of the Media!?"));
}

// The last case has a drop-frame timecode: its texts use a semicolon before the frames, but the
// DPX value carries no such mark.
INSTANTIATE_TEST_SUITE_P(
    Rates, FfmpegMovies,
    ::testing::Values(FfmpegCase{"25", "01:02:03:04", 0x190000, "01:02:03:04", 0x01020306, "01:02:03:09"},
                      // Worked out from movie time: 209 units of 1/1000 s over frames of 42 make 4.
                      FfmpegCase{"24000/1001", "", 0x17F9DB, " 00:00:00:00", 0xFFFFFFFFu, " 00:00:00:04"},
                      FfmpegCase{"24000/1001", "10:00:00:00", 0x17F9DB, "10:00:00:00", 0x10000002, "10:00:00:05"},
                      FfmpegCase{"30000/1001", "01:00:00;00", 0x1DF851, "01:00:00;00", 0x01000002, "01:00:00;05"}));

TEST(MovieInspectorOpening, MovieWithoutVideoHasTheOpeningDefaults) {
  TempDir tmp;
  const std::string path = tmp.file("a.mov");
  ASSERT_EQ(testsupport::run("/usr/bin/ffmpeg -v error -nostdin -f lavfi -i sine=d=0.3 -c:a pcm_s16be " +
                             testsupport::shellQuote(path) + " 2>&1"),
            0);
  LogCapture log;
  MovieInspector movie("file://" + path, false);
  ASSERT_NE(movie.toolboxMovie(), nullptr);
  EXPECT_TRUE(log.lines().empty());
  // A movie that opens but has no video reports 720 x 486, while one that can't be opened reports
  // zero, as the next test shows.
  EXPECT_EQ(movie.frameSize().width, 720.0f);
  EXPECT_EQ(movie.frameSize().height, 486.0f);
  EXPECT_FLOAT_EQ(movie.aspectRatio(), 720.0f / 486.0f);
  EXPECT_EQ(movie.frameRate(), 0);
  EXPECT_EQ(movie.depth(), 0);
  EXPECT_EQ(movie.codecType(), 0u);
  EXPECT_FALSE(movie.codecString().has_value());
  EXPECT_EQ(movie.frameCount(), 0);
  EXPECT_FALSE(movie.hasTimeCodeTrack());
}

TEST(MovieInspectorOpening, UnreadableFileLogsAndLeavesEverythingZero) {
  TempDir tmp;
  const std::string path = tmp.file("x.mov");
  // Read as an atom header, the bytes 07 07 07 07 claim a size of over 117 million in a file of
  // 100 bytes, so no movie can be found.
  testsupport::writeFile(path, std::vector<uint8_t>(100, 7));
  LogCapture log;
  MovieInspector movie(path, false);
  EXPECT_EQ(movie.toolboxMovie(), nullptr);
  EXPECT_TRUE(log.contains("Error: could not initialize QuickTime movie from " + path));
  EXPECT_EQ(movie.frameSize().width, 0.0f);
  EXPECT_EQ(movie.avgMovieFrameDuration(), 0);
  EXPECT_EQ(movie.getMovieResourceSize(), 0u);
  EXPECT_EQ(movie.saveToFile(tmp.file("y.mov"), 0), noErr);  // no movie: nothing written
  EXPECT_FALSE(std::filesystem::exists(tmp.file("y.mov")));
}

TEST(MovieInspectorAssertions, CountingWithoutAMovieOrMediaRaises) {
  TempDir tmp;
  LogCapture log;
  // The file was never made, so the object holds no movie. The counting methods still have to
  // check the argument they are given: they log and then throw AssertionFailure.
  MovieInspector movie(tmp.file("none.mov"), false);
  EXPECT_THROW(movie.countMovieFrames(nullptr), AssertionFailure);
  EXPECT_THROW(movie.countMediaFrames(nullptr), AssertionFailure);
  EXPECT_TRUE(log.contains("NULL movie in countMovieFrames"));
}

// ---- Our own movies --------------------------------------------------------------

class OwnMovies : public ::testing::Test {
 protected:
  // Runs before each test in a new directory, so tests may delete or overwrite these files freely.
  // The two movies share one recipe and differ only in the reference flag: self.mov holds its
  // samples, ref.mov points at the frame files.
  void SetUp() override {
    std::filesystem::create_directories(m_tmp.file("frames"));
    m_frames = makeFrames(m_tmp.file("frames"), 3);
    OwnMovieRecipe recipe;
    recipe.frames = m_frames;
    recipe.timecodeFrame = 90000;  // 01:00:00:00 at 25 frames a second
    writeOwnMovie(m_tmp.file("self.mov"), recipe);
    recipe.reference = true;
    writeOwnMovie(m_tmp.file("ref.mov"), recipe);
  }
  // Works from the frame's file, so it has to be called before a test removes that file.
  std::vector<uint8_t> expected(size_t i) const { return testsupport::expectedPixelBytes(m_frames[i]); }
  TempDir m_tmp;
  std::vector<std::string> m_frames;
};

TEST_F(OwnMovies, SelfContainedAndReferenceMoviesInspectAlike) {
  for (const char* name : {"self.mov", "ref.mov"}) {
    SCOPED_TRACE(name);
    MovieInspector movie(m_tmp.file(name), false);
    ASSERT_NE(movie.toolboxMovie(), nullptr);
    EXPECT_EQ(movie.codecType(), FourCC("R10k"));
    EXPECT_EQ(movie.codecString().value_or(""), "Zem Luvi 10-bit RGB Codec");
    EXPECT_EQ(movie.depth(), 24);
    EXPECT_EQ(movie.frameRate(), 0x190000);
    EXPECT_EQ(movie.frameCount(), 3);
    EXPECT_EQ(movie.avgMovieFrameDuration(), 100);
    // 0x00023333 is 2.2 in 16.16 fixed point.
    EXPECT_EQ(movie.gamma(), 0x00023333);  // no 'colr' or 'gama': the default
    EXPECT_EQ(movie.colorSpace(), 6);
    EXPECT_FALSE(movie.hasColrGamaInfo());
    EXPECT_FALSE(movie.littleEndianMovieData());
    ASSERT_TRUE(movie.hasTimeCodeTrack());
    EXPECT_EQ(movie.getTimecodeStringAtTime(0), "01:00:00:00");
    // Frames last 100 units, so time 250 falls inside frame 2, which covers 200 to 299. The time
    // difference of 250 below is likewise cut down to two whole frames.
    EXPECT_EQ(movie.getTimecodeStringAtTime(250), "01:00:00:02");
    // The end of the movie reads one frame after the last; past it, nothing.
    EXPECT_EQ(movie.getTimecodeStringAtTime(300), "01:00:00:03");
    EXPECT_EQ(movie.getTimecodeStringAtTime(400), "--:--:--:--");
    EXPECT_EQ(movie.getDurationAsTimecodeString(), "00:00:00:03");
    EXPECT_EQ(movie.getTimecodeStringForTimeDifference(250), "00:00:00:02");
    EXPECT_EQ(movie.dpxTimecodeForFrame(1), 0x01000001u);
    // The movie has frames 0 to 2; an index beyond them gives the same 0xFFFFFFFF as a movie
    // without timecode.
    EXPECT_EQ(movie.dpxTimecodeForFrame(7), 0xFFFFFFFFu);
    for (size_t i = 0; i < m_frames.size(); ++i) {
      EXPECT_EQ(frameData(movie, static_cast<int32_t>(i)), expected(i)) << "frame " << i;
    }
    // Read and written again, the header comes out as it was stored.
    AtomParser p;
    ASSERT_TRUE(p.open(m_tmp.file(name)));
    EXPECT_EQ(movie.getMovieResourceSize(), p.find("moov")->size);
  }
}

TEST_F(OwnMovies, LittleEndianSamplesAreReported) {
  std::filesystem::create_directories(m_tmp.file("le"));
  OwnMovieRecipe recipe;
  recipe.frames = makeFrames(m_tmp.file("le"), 2, true);
  // Has to agree with the little-endian frames made above: the movie's description states the byte
  // order, and 0 stands for little-endian.
  recipe.dpxE = 0;
  writeOwnMovie(m_tmp.file("le.mov"), recipe);
  MovieInspector movie(m_tmp.file("le.mov"), false);
  EXPECT_TRUE(movie.littleEndianMovieData());
  EXPECT_EQ(frameData(movie, 1), testsupport::expectedPixelBytes(recipe.frames[1]));
  MovieInspector big(m_tmp.file("self.mov"), false);
  EXPECT_FALSE(big.littleEndianMovieData());
}

TEST_F(OwnMovies, FlattenedReferenceMovieStandsAlone) {
  const std::string out = m_tmp.file("flat.mov");
  testsupport::writeFile(out, std::vector<uint8_t>(5000, 1));  // replaced, not appended to
  {
    MovieInspector movie(m_tmp.file("ref.mov"), false);
    // Rect lists top, left, bottom, right, so this box is 20 wide and 10 high. The flattened file
    // must have the 64 x 48 box all the same, as checked at the end, and the caller's box must
    // survive the call.
    const Rect other{0, 0, 10, 20};
    SetMovieBox(movie.toolboxMovie(), &other);
    ASSERT_EQ(movie.flattenToFile(out, 0), noErr);
    Rect now;
    GetMovieBox(movie.toolboxMovie(), &now);
    EXPECT_EQ(now, other);  // the box in memory is given back
  }
  AtomParser p;
  ASSERT_TRUE(p.open(out)) << p.error();
  EXPECT_EQ(p.count("moov"), 1u);
  // The reference movie draws on three frame files; once flattened, a single data reference is
  // left.
  EXPECT_EQ(p.count("moov/trak[1]/mdia/minf/dinf/dref/*"), 1u);
  EXPECT_EQ(p.count("moov/trak[1]/mdia/minf/stbl/stsd/*"), 1u);  // identical descriptions merged
  // The header comes before the media data in a flattened file.
  EXPECT_LT(p.find("moov")->fileOffset, p.find("mdat")->fileOffset);

  // The same pixels in two layouts: words as the movie stores them, for frameData, and planes as
  // ffmpeg's decoder puts them out.
  std::vector<uint8_t> words;
  std::vector<uint8_t> planes;
  for (size_t i = 0; i < m_frames.size(); ++i) {
    const auto e = expected(i);
    words.insert(words.end(), e.begin(), e.end());
    const auto frame = planarFromBigEndianWords(e);
    planes.insert(planes.end(), frame.begin(), frame.end());
  }
  EXPECT_EQ(writertest::ffmpegDecode(out), planes);
  // With the frame files gone, a reference left in the flattened movie would make the reads below
  // fail.
  for (const auto& f : m_frames) std::filesystem::remove(f);
  MovieInspector flat(out, false);
  EXPECT_EQ(flat.frameCount(), 3);
  EXPECT_EQ(flat.getTimecodeStringAtTime(0), "01:00:00:00");
  Rect box;
  GetMovieBox(flat.toolboxMovie(), &box);
  EXPECT_EQ(box, (Rect{0, 0, 48, 64}));
  // Bytes 12288 to 24575 of the joined frames are frame 1.
  EXPECT_EQ(std::vector<uint8_t>(words.begin() + 12288, words.begin() + 2 * 12288), frameData(flat, 1));
}

TEST_F(OwnMovies, SavedMovieRefersToTheOriginalMedia) {
  const std::string out = m_tmp.file("saved.mov");
  testsupport::writeFile(out, std::vector<uint8_t>(50000, 1));
  {
    MovieInspector movie(m_tmp.file("self.mov"), false);
    ASSERT_EQ(movie.saveToFile(out, 0), noErr);
  }
  // Three frames alone take 36864 bytes, so a file under 5000 holds none of them. It also shows
  // that the 50000 old bytes were replaced and not partly overwritten.
  EXPECT_LT(std::filesystem::file_size(out), 5000u);
  {
    MovieInspector saved(out, false);
    EXPECT_EQ(saved.frameCount(), 3);
    EXPECT_EQ(frameData(saved, 2), expected(2));
    EXPECT_EQ(saved.getTimecodeStringAtTime(0), "01:00:00:00");
  }
  std::filesystem::remove(m_tmp.file("self.mov"));
  LogCapture log;
  // The saved file still has its header; only the sample data it refers to went with self.mov.
  MovieInspector orphan(out, false);
  EXPECT_TRUE(frameData(orphan, 0).empty());  // the data lived in the original
}

TEST_F(OwnMovies, WritingOverTheMoviesOwnMediaIsRefused) {
  struct Case {
    const char* movie;
    std::string target;
  };
  // Covers a movie saved over itself, a reference movie over its own file, and a reference movie
  // over one of the frames it points to. The refusal has to come before the target is opened for
  // writing, since its bytes are compared afterwards.
  for (const Case& c : {Case{"self.mov", m_tmp.file("self.mov")}, Case{"ref.mov", m_tmp.file("ref.mov")},
                        Case{"ref.mov", m_frames[1]}}) {
    SCOPED_TRACE(c.target);
    const auto before = testsupport::readFile(c.target);
    MovieInspector movie(m_tmp.file(c.movie), false);
    LogCapture log;
    EXPECT_EQ(movie.saveToFile(c.target, 0), fBsyErr);
    EXPECT_EQ(movie.flattenToFile(c.target, 0), fBsyErr);
    EXPECT_TRUE(log.contains("reads its media data from that file"));
    EXPECT_EQ(testsupport::readFile(c.target), before);
  }
}

TEST_F(OwnMovies, DummyTimecodeTrackIsWrittenInPlace) {
  OwnMovieRecipe recipe;
  recipe.frames = m_frames;
  // The recipe sets no timecodeFrame, so the movie starts without a timecode track.
  writeOwnMovie(m_tmp.file("plain.mov"), recipe);
  {
    MovieInspector movie(m_tmp.file("plain.mov"), false);
    ASSERT_FALSE(movie.hasTimeCodeTrack());
    ASSERT_EQ(movie.addDummyTimecodeTrackToMovie(), noErr);
    EXPECT_FALSE(movie.hasTimeCodeTrack());  // the flag waits for the next survey
    // The lookup by frame finds the new track at once, although the flag doesn't: without a track
    // this would be 0xFFFFFFFF.
    EXPECT_EQ(movie.dpxTimecodeForFrame(2), 0x00000002u);
    ASSERT_EQ(movie.updateMovieFile(), noErr);
  }
  AtomParser p;
  ASSERT_TRUE(p.open(m_tmp.file("plain.mov"))) << p.error();
  // A second moov would mean that the old header was left in force beside the new one.
  EXPECT_EQ(p.count("moov"), 1u);
  const auto tcd = p.find("moov/trak[2]/mdia/minf/stbl/stsd/tmcd");
  ASSERT_TRUE(tcd.has_value());
  // Offsets count from the start of the atom, its 8 bytes of size and type included. At 2500 units
  // a second, frames of 100 units make 25 a second.
  EXPECT_EQ(p.u32(*tcd, 28), 100u);  // frame duration
  EXPECT_EQ(p.u8(*tcd, 32), 25u);    // frames per second
  MovieInspector reopened(m_tmp.file("plain.mov"), false);
  EXPECT_TRUE(reopened.hasTimeCodeTrack());
  EXPECT_EQ(reopened.getTimecodeStringAtTime(0), "00:00:00:00");
  EXPECT_EQ(frameData(reopened, 2), expected(2));
  const auto probe = writertest::ffprobe(m_tmp.file("plain.mov"));
  EXPECT_EQ(probe["streams"][0]["tags"]["timecode"], "00:00:00:00");
}

TEST_F(OwnMovies, WorkedOutTimecodeTexts) {
  struct Case {
    TimeScale scale;
    bool drop;
    int32_t count;
    const char* text;
  };
  // Without drop, 1800 frames at 30 a second are one minute and 2592000 a day, where the text
  // starts again. A count of -1 is taken as unsigned: 4294967295 leaves 23295 after whole days,
  // which is 00:12:56:15. With drop, labels 00 and 01 are skipped each minute except every tenth,
  // so frame 1800 reads 00:01:00;02, ten minutes hold 17982 frames and a day 2589408. At 24 a
  // second two labels are skipped as well: frame 1440 reads 00:01:00;02.
  const std::vector<Case> cases = {
      {3000, false, 0, " 00:00:00:00"},      {3000, false, 1800, " 00:01:00:00"},
      {3000, false, 108000, " 01:00:00:00"}, {3000, false, 2592000, " 00:00:00:00"},
      {3000, false, -1, " 00:12:56:15"},     {3000, true, 1799, " 00:00:59;29"},
      {3000, true, 1800, " 00:01:00;02"},    {3000, true, 1828, " 00:01:01;00"},
      {3000, true, 3598, " 00:02:00;02"},    {3000, true, 17982, " 00:10:00;00"},
      {3000, true, 107892, " 01:00:00;00"},  {3000, true, 2589407, " 23:59:59;29"},
      {3000, true, 2589408, " 00:00:00;00"}, {2400, true, 1440, " 00:01:00;02"},
  };
  for (TimeScale scale : {3000, 2400}) {
    OwnMovieRecipe recipe;
    recipe.frames = {m_frames[0]};
    recipe.scale = scale;
    const std::string path = m_tmp.file("s" + std::to_string(scale) + ".mov");
    writeOwnMovie(path, recipe);
    MovieInspector movie(path, false);
    for (const Case& c : cases) {
      if (c.scale != scale) continue;
      EXPECT_EQ(movie.inventTimecodeStringForFrameCount(c.count, c.drop), c.text) << c.count;
    }
    // Without a timecode track the texts are worked out from the durations.
    EXPECT_EQ(movie.getTimecodeStringAtTime(3000), movie.inventTimecodeStringForFrameCount(30, false));
  }
}

TEST_F(OwnMovies, FrameRatesSnapToStandardRates) {
  struct Case {
    TimeScale scale;
    TimeValue duration;
    int frames;
    Fixed rate;
  };
  // Scale over duration is the measured rate. 2997/100 gives 29.97 and 600/25 gives 24, while 49 a
  // second is moved to the nearby 50. Rates close to no standard one, here 8 and 48, come out as
  // 29.97.
  for (const Case& c : {Case{2997, 100, 3, 0x1DF851}, Case{24000, 1001, 3, 0x17F9DB}, Case{600, 25, 3, 0x180000},
                        Case{60, 1, 3, 0x3C0000}, Case{2500, 100, 2, 0x190000}, Case{800, 100, 3, 0x1DF851},
                        Case{4900, 100, 3, 0x320000}, Case{4800, 100, 3, 0x1DF851}}) {
    OwnMovieRecipe recipe;
    recipe.frames.assign(m_frames.begin(), m_frames.begin() + c.frames);
    recipe.scale = c.scale;
    recipe.frameDuration = c.duration;
    const std::string path = m_tmp.file("rate.mov");
    writeOwnMovie(path, recipe);
    MovieInspector movie(path, false);
    EXPECT_EQ(movie.frameRate(), c.rate) << c.scale << "/" << c.duration;
  }
}

TEST_F(OwnMovies, ColourAndGammaExtensionsAreRead) {
  // Builds a raw extension: a big-endian size that counts its own 8 header bytes, the type, then
  // the payload. The 10 bytes of 'nclc' data below make an atom of 18.
  auto atom = [](const char* type, std::vector<uint8_t> payload) {
    std::vector<uint8_t> a(8);
    bytes::storeBE32(a.data(), static_cast<uint32_t>(8 + payload.size()));
    std::memcpy(a.data() + 4, type, 4);
    a.insert(a.end(), payload.begin(), payload.end());
    return a;
  };
  // After the 'nclc' type come primaries, transfer function and matrix as big-endian 16-bit
  // numbers, all 1 here.
  const auto nclc709 = atom("colr", {'n', 'c', 'l', 'c', 0, 1, 0, 1, 0, 1});
  // 0x00018000 is 1.5 in 16.16 fixed point.
  const auto gamma15 = atom("gama", {0, 1, 0x80, 0});
  struct Case {
    std::vector<uint8_t> extensions;
    Fixed gamma;
    uint16_t matrix;
    bool hasInfo;
  };
  std::vector<uint8_t> both = nclc709;
  both.insert(both.end(), gamma15.begin(), gamma15.end());
  // When both extensions are there, the gamma follows 'colr' (0x000238E4, about 2.22) and the 1.5
  // of 'gama' is passed over. 'gama' alone sets the gamma but leaves the matrix at its default of
  // 6.
  for (const Case& c : {Case{nclc709, 0x000238E4, 1, true}, Case{gamma15, 0x00018000, 6, true},
                        Case{both, 0x000238E4, 1, true}, Case{{}, 0x00023333, 6, false}}) {
    OwnMovieRecipe recipe;
    recipe.frames = {m_frames[0]};
    recipe.extraExtensions = c.extensions;
    const std::string path = m_tmp.file("colour.mov");
    writeOwnMovie(path, recipe);
    MovieInspector movie(path, false);
    EXPECT_EQ(movie.gamma(), c.gamma);
    EXPECT_EQ(movie.colorSpace(), c.matrix);
    EXPECT_EQ(movie.hasColrGamaInfo(), c.hasInfo);
  }
}

// A media of type 'MPEG' (here ffmpeg's movie with its handler renamed) is
// sized from the movie's box and timed by its encoded frame rate.
TEST(MovieInspectorOpening, MpegMediaTakesBoxSizeAndEncodedRate) {
  TempDir tmp;
  const std::string path = tmp.file("m.mov");
  ASSERT_TRUE(makeFfmpegMovie(path, "25", 5));
  auto file = testsupport::readFile(path);
  // Searching for the handler's type and subtype together avoids a chance 'vide' elsewhere. Only
  // the four bytes after 'mhlr' change, so every atom size and sample offset in the file stays
  // right.
  const std::string vide = "mhlrvide";
  auto it = std::search(file.begin(), file.end(), vide.begin(), vide.end());
  ASSERT_NE(it, file.end());
  std::memcpy(&*(it + 4), "MPEG", 4);
  testsupport::writeFile(path, file);
  MovieInspector movie(path, false);
  EXPECT_EQ(movie.codecType(), FourCC("MPEG"));
  EXPECT_EQ(movie.depth(), 24);
  // Gamma 1.0 and colour space 0, not the 2.2 and 6 that a video track without colour extensions
  // reports.
  EXPECT_EQ(movie.gamma(), 0x10000);
  EXPECT_EQ(movie.colorSpace(), 0);
  EXPECT_EQ(movie.frameSize().width, 64.0f);
  EXPECT_EQ(movie.frameSize().height, 48.0f);
  EXPECT_EQ(movie.frameRate(), 0x190000);
  EXPECT_EQ(movie.frameCount(), 5);
}

TEST_F(OwnMovies, FrameDurationsAreAveragedWithoutTheFirstAndLast) {
  struct Case {
    std::vector<TimeValue> durations;
    uint32_t count;
    int32_t average;
    int32_t firstStart;
  };
  // With three or more frames the first and last are left out: 333, 334 and 334 average 333.67,
  // rounded to 334. Two frames are averaged together, and one stands for itself. The first start
  // is the first duration less the average, but not below 0: 300 - 100 gives 200, while 90 - 334
  // gives 0.
  for (const Case& c : {Case{{300, 100, 100, 100, 200}, 5, 100, 200}, Case{{90, 333, 334, 334, 500}, 5, 334, 0},
                        Case{{100, 300}, 2, 200, 0}, Case{{150}, 1, 150, 0}}) {
    OwnMovieRecipe recipe;
    // Only the durations matter here, so the three frame files are used in turn.
    for (size_t i = 0; i < c.durations.size(); ++i) recipe.frames.push_back(m_frames[i % m_frames.size()]);
    recipe.durations = c.durations;
    const std::string path = m_tmp.file("durations.mov");
    writeOwnMovie(path, recipe);
    MovieInspector movie(path, false);
    SCOPED_TRACE(c.durations.size());
    // The movie's time scale is the media's: both counts agree.
    EXPECT_EQ(movie.avgMovieFrameDuration(), c.average);
    EXPECT_EQ(movie.firstFrameMovieStartTime(), c.firstStart);
    EXPECT_EQ(movie.countMediaFrames(GetTrackMedia(GetMovieIndTrack(movie.toolboxMovie(), 1))), c.count);
    EXPECT_EQ(movie.avgFrameDuration(), c.average);
    EXPECT_EQ(movie.firstFrameStartTime(), c.firstStart);
    // A frame starts at the sum of the durations before it; the first case gives 0, 300, 400, 500
    // and 600.
    TimeValue start = 0;
    for (size_t i = 0; i < c.durations.size(); ++i) {
      EXPECT_EQ(movie.getMediaTimeForFrame(static_cast<int32_t>(i)), start);
      start += c.durations[i];
    }
    // The count itself is the first index without a frame, and it gives -1 just like one well
    // beyond it.
    EXPECT_EQ(movie.getMediaTimeForFrame(static_cast<int32_t>(c.count)), -1);
    EXPECT_EQ(movie.getMediaTimeForFrame(static_cast<int32_t>(c.count) + 5), -1);
  }
}

// Updating a movie whose header is unchanged in size writes it over the old
// one; media data after the header (a flattened movie keeps its header
// first) stay.
TEST_F(OwnMovies, UpdateInPlaceKeepsWhatFollowsTheHeader) {
  const std::string flat = m_tmp.file("flat.mov");
  {
    MovieInspector movie(m_tmp.file("self.mov"), false);
    ASSERT_EQ(movie.flattenToFile(flat, 0), noErr);
  }
  for (const std::string& path : {flat, m_tmp.file("self.mov")}) {
    SCOPED_TRACE(path);
    const auto sizeBefore = std::filesystem::file_size(path);
    {
      MovieInspector movie(path, false);
      ASSERT_EQ(movie.updateMovieFile(), noErr);
    }
    // A header appended at the end, or a file cut off after the header, would change the size.
    EXPECT_EQ(std::filesystem::file_size(path), sizeBefore);
    AtomParser p;
    ASSERT_TRUE(p.open(path)) << p.error();
    EXPECT_EQ(p.count("moov"), 1u);
    MovieInspector again(path, false);
    EXPECT_EQ(frameData(again, 2), expected(2));
    EXPECT_EQ(again.getTimecodeStringAtTime(0), "01:00:00:00");
  }
}

// Of two video tracks the first is surveyed; the first closed-caption track
// is switched off when the movie is opened.
TEST(MovieInspectorOpening, FirstVideoTrackIsTakenAndCaptionsAreDisabled) {
  TempDir tmp;
  const std::string path = tmp.file("two.mov");
  DataHandler dh = nullptr;
  Movie made = nullptr;
  ASSERT_EQ(writertest::createMovieAt(path, &dh, &made), noErr);
  SetMovieTimeScale(made, 2500);
  // Adds one track of three equal samples. Width and height go in as 16.16 fixed point, hence the
  // shift by 16, and the sample is 4 bytes a pixel. The ASSERTs leave only this lambda, not the
  // test.
  auto addTrack = [&](OSType type, uint16_t width, uint16_t height, TimeValue duration) {
    Track track = NewMovieTrack(made, int32_t{width} << 16, int32_t{height} << 16, 0);
    Media media = NewTrackMedia(track, type, 2500, nullptr, 0);
    ImageDescriptionHandle desc = writertest::r10kDescription(width, height);
    Handle frame = writertest::handleWith(std::vector<uint8_t>(size_t{width} * height * 4, 0x11));
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(AddMediaSample(media, frame, 0, static_cast<unsigned long>(GetHandleSize(frame)), duration,
                               HandleAs<SampleDescription>(AsHandle(desc)), 1, 0, nullptr),
                noErr);
    }
    DisposeHandle(frame);
    DisposeHandle(AsHandle(desc));
    // Samples added to a media don't play until the media is inserted into its track, so without
    // this the movie would have no duration.
    ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, GetMediaDuration(media), 0x10000), noErr);
  };
  // The captions come first, so the video tracks are numbers 2 and 3. The second video track
  // differs in size and rate (50 a second against 25), so surveying the wrong one would show in
  // every value checked below.
  addTrack(ClosedCaptionMediaType, 4, 2, 100);
  addTrack(VideoMediaType, 16, 8, 100);
  addTrack(VideoMediaType, 32, 24, 50);
  // The header goes into the file before the storage is closed, and both before the movie is
  // disposed of and the file opened again.
  ASSERT_EQ(AddMovieToStorage(made, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  DisposeMovie(made);

  MovieInspector movie(path, false);
  EXPECT_EQ(movie.frameSize().width, 16.0f);
  EXPECT_EQ(movie.frameSize().height, 8.0f);
  EXPECT_EQ(movie.frameRate(), 0x190000);
  EXPECT_FALSE(GetTrackEnabled(GetMovieIndTrack(movie.toolboxMovie(), 1)));
  EXPECT_TRUE(GetTrackEnabled(GetMovieIndTrack(movie.toolboxMovie(), 2)));
  // 16 x 8 x 4 is 512 bytes; the other video track's frames would have 3072.
  EXPECT_EQ(frameData(movie, 0).size(), 16u * 8 * 4);
}

// A reference movie whose frame file is gone can't be flattened: the
// failure is reported and no movie, whole or partial, is left at the path.
TEST_F(OwnMovies, FlattenWithMissingMediaFailsAndWritesNothing) {
  // Only the last frame is missing, so the failure can come after the earlier frames have been
  // copied.
  std::filesystem::remove(m_frames[2]);
  const std::string out = m_tmp.file("flat.mov");
  const std::vector<uint8_t> previous(300, 5);
  testsupport::writeFile(out, previous);
  MovieInspector movie(m_tmp.file("ref.mov"), false);
  LogCapture log;
  EXPECT_NE(movie.flattenToFile(out, 0), noErr);
  EXPECT_TRUE(log.contains("Error in FlattenMovieDataToDataRef()"));
  EXPECT_TRUE(log.contains(m_frames[2]));
  // The file that stood at the path before the call keeps its 300 bytes, so the output must not
  // replace it until the copy has succeeded.
  EXPECT_EQ(testsupport::readFile(out), previous);
  size_t entries = 0;
  // The frames directory is not a regular file and is not descended into, so only files directly
  // in the test's directory count.
  for (const auto& e : std::filesystem::directory_iterator(m_tmp.path())) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 3u);  // self.mov, ref.mov, flat.mov: no temporary file left
}

}  // namespace
